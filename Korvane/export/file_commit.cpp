#include "export/file_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/console_line.h"

namespace {

// fsync of a file or folder; false when it cannot be opened or flushed.
bool flush_to_medium(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string temporary_path(const std::string& path) { return path + ".tmp"; }

bool commit_file(const std::string& from, const std::string& to) {
    if (!flush_to_medium(from, O_RDONLY)) {
        ConsoleLine(std::cerr) << "错误：无法写入存储 " << from << "：" << std::strerror(errno);
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        ConsoleLine(std::cerr) << "错误：无法重命名文件 " << from << "：" << std::strerror(errno);
        return false;
    }
    // The new directory entry: some file systems cannot flush a folder, and the data is
    // already on the medium, so a failure here is not one of the file.
    std::string folder = std::filesystem::path(to).parent_path().string();
    if (folder.empty()) folder = ".";
    flush_to_medium(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

void discard_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
