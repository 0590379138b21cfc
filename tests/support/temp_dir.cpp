/*
 * Scope objects that change something in the file system or the process and undo it when
 * destroyed: a temporary folder, an environment variable, the working directory. The last two are
 * process-wide, so nested scopes must end in reverse order.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    // mkdtemp() replaces the X's in tmpl itself, so the name is taken from it afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempDir::write(const std::string& relative, const std::string& text) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    // out is closed on return, so the caller finds the text completely written.
    return p.string();
}

std::string TempDir::read(const std::string& relative) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(fs::path(path_) / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

EnvScope::EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) {
        // Tells a variable set to an empty value from one that was not set. The value is copied
        // before setenv(), which may invalidate the pointer.
        had_ = true;
        old_ = v;
    }
    setenv(name, value.c_str(), 1);
}

void EnvScope::restore() {
    // After an early restore(), the destructor must not overwrite a value set since.
    if (restored_) return;
    restored_ = true;
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// old_ is initialized before the body changes the directory.
CwdScope::CwdScope(const std::string& dir) : old_(fs::current_path().string()) { fs::current_path(dir); }

CwdScope::~CwdScope() {
    std::error_code ec;
    fs::current_path(old_, ec);
}
