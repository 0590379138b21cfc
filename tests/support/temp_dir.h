// A temporary folder removed with everything in it when the object goes.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/relative
    std::string file(const std::string& relative) const;
    // Writes text to path()/relative, creating folders on the way; returns the full path.
    std::string write(const std::string& relative, const std::string& text) const;
    std::string read(const std::string& relative) const;

private:
    std::string path_;
};

// Sets KORVANE_ROOT for the lifetime of the object and restores the old value.
class BoardRootScope {
public:
    explicit BoardRootScope(const std::string& root);
    ~BoardRootScope();

private:
    bool had_ = false;
    std::string old_;
};
