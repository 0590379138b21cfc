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

// Sets an environment variable for the lifetime of the object and then restores its old
// value, or its absence; restore() does so earlier.
class EnvScope {
public:
    EnvScope(const char* name, const std::string& value);
    ~EnvScope() { restore(); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    void restore();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
    bool restored_ = false;
};

// Sets KORVANE_ROOT for the lifetime of the object and restores the old value.
class BoardRootScope {
public:
    explicit BoardRootScope(const std::string& root) : env_("KORVANE_ROOT", root) {}

private:
    EnvScope env_;
};

// Makes a folder the process's working directory for the lifetime of the object and then
// returns to the one before, for code that works with paths relative to it.
class CwdScope {
public:
    explicit CwdScope(const std::string& dir);
    ~CwdScope();
    CwdScope(const CwdScope&) = delete;
    CwdScope& operator=(const CwdScope&) = delete;

private:
    std::string old_;
};
