#include "export/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "base/console_line.h"
#include "base/escaped_text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kTempAttempts = 8;
constexpr int kFolderMode = 0755;
constexpr int kFileMode = 0644;

std::string reason(const char* what, const std::string& path, int error) {
    return std::string(what) + path + "：" + errno_text(error);
}

// A bare name for the data until it is complete: hidden, and unpredictable.
std::string temporary_name(const std::string& name) {
    // Two 32-bit values give 16 hex digits, as in ".data.csv.0123456789abcdef.tmp". The tail takes
    // 21 characters and its terminator, within the 24 reserved.
    static std::random_device entropy;
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%08x%08x.tmp", entropy(), entropy());
    return "." + name + tail;
}

// The temporaries this process has open: a leftover is any other entry of their form.
std::mutex g_open_mutex;  // guards g_open
std::set<std::string> g_open;

void note_open(const std::string& temp, bool open) {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    if (open)
        g_open.insert(temp);
    else
        g_open.erase(temp);
}

// A name of the form temporary_name gives: "." name "." 16 hex digits ".tmp".
bool is_temporary_name(const std::string& n) {
    constexpr size_t kTail = 1 + 16 + 4;  // ".<16 hex>.tmp"
    if (n.size() < 2 + kTail || n[0] != '.' || n.compare(n.size() - 4, 4, ".tmp") != 0) return false;
    const size_t dot = n.size() - kTail;
    if (n[dot] != '.') return false;
    for (size_t i = dot + 1; i < n.size() - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

// Removes the temporaries that an export killed before its end (or a power cut) left in the
// folder: regular files of the temporaries' form that no file of this process has open.
void remove_leftover_temporaries(int folder) {
    const int fd = ::dup(folder);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> leftovers;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own, and readdir is safe per stream
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!is_temporary_name(name)) continue;
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        std::lock_guard<std::mutex> lock(g_open_mutex);
        if (!g_open.count(name)) leftovers.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : leftovers)
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            ConsoleLine(std::cout) << "已删除残留的临时文件：" << escaped_text(name);
}

// renameat that fails with EEXIST instead of replacing an entry that appeared meanwhile;
// where the kernel or the file system does not offer that, a plain renameat (the caller has
// just found the name free).
int rename_no_replace(int folder, const char* from, const char* to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
    return ::renameat(folder, from, folder, to);
}

// Opens the last component of `folder` without following a link, making it when missing
// (with make); its parents are the board's own and are made and followed as they are.
int open_real_folder(const std::string& folder, bool make, AtomicFile::Opened& result, std::string& why) {
    namespace fs = std::filesystem;
    fs::path f = fs::path(folder.empty() ? "." : folder).lexically_normal();
    // A trailing slash leaves an empty last component: "/a/b/" is cut to "/a/b", so the leaf
    // becomes "b".
    if (f.filename().empty()) f = f.parent_path();
    const std::string leaf = f.filename().string();
    // The root, "." and ".." have no leaf to check or create, so they are opened directly and make
    // has no effect.
    if (leaf.empty() || leaf == "." || leaf == "..") {
        const int fd = ::open(f.empty() ? "." : f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            result = AtomicFile::Opened::failed;
            why = reason("错误：无法打开文件夹 ", folder, errno);
        }
        return fd;
    }
    fs::path parent = f.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ignored;  // a parent that cannot be made shows when it is opened
    if (make) fs::create_directories(parent, ignored);
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) {
        result = AtomicFile::Opened::failed;
        why = reason("错误：无法打开文件夹 ", parent.string(), errno);
        return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent_fd, leaf.c_str(), flags);
    if (fd < 0 && errno == ENOENT && make) {
        // EEXIST means that someone else made the entry in between. It is opened with the same
        // flags, so a link put there is still not followed.
        if (::mkdirat(parent_fd, leaf.c_str(), kFolderMode) == 0 || errno == EEXIST)
            fd = ::openat(parent_fd, leaf.c_str(), flags);
    }
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(parent_fd);
    if (fd >= 0) return fd;
    // Both codes say that the entry is a link or not a folder, which is reported as refused and
    // not as failed.
    if (error == ELOOP || error == ENOTDIR) {
        result = AtomicFile::Opened::refused;
        why = "错误：不是真实的文件夹 " + folder;
    } else {
        result = AtomicFile::Opened::failed;
        why = reason("错误：无法创建文件夹 ", folder, error);
    }
    return -1;
}

}  // namespace

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd), buffer_(new char[kChunk]) { setp(buffer_.get(), buffer_.get() + kChunk); }

// Empties the buffer into the descriptor. The put area is reset before writing, so bytes that fail
// to go out are lost, and the first error sticks: later calls write nothing and return false.
bool FdStreamBuf::drain() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    setp(buffer_.get(), buffer_.get() + kChunk);
    if (error_) return false;
    // write may take only a part: of 65536 bytes it may accept 40000, and the next turn sends the
    // other 25536.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes becomes EIO, so the loop cannot spin without progress.
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// After a successful drain the buffer is empty, so there is room for c. An eof argument only
// drains, and not_eof keeps the result from looking like a failure.
FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// Copies by the buffer's free room: 100000 bytes into an empty buffer are 65536, a drain, then
// 34464. The count returned is of bytes accepted, some of them still unwritten.
std::streamsize FdStreamBuf::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr() && !drain()) return done;
        const std::streamsize room = epptr() - pptr();
        const std::streamsize part = std::min(room, n - done);
        std::memcpy(pptr(), s + done, static_cast<size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    return done;
}

int FdStreamBuf::sync() { return drain() ? 0 : -1; }

AtomicFile::~AtomicFile() { discard(); }

AtomicFile::Opened AtomicFile::open(const std::string& folder, const std::string& name, bool make_folder,
                                    std::string& why) {
    discard();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        why = "错误：文件名无效 " + name;
        return Opened::failed;
    }
    Opened result = Opened::ok;
    folder_fd_ = open_real_folder(folder, make_folder, result, why);
    if (folder_fd_ < 0) return result;
    name_ = name;
    path_ = (folder.empty() ? std::string(".") : folder) + "/" + name;

    struct stat st;
    if (::fstatat(folder_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        why = "错误：目标不是普通文件 " + path_;
        close_all();
        return Opened::refused;
    }
    remove_leftover_temporaries(folder_fd_);
    for (int attempt = 0; attempt < kTempAttempts && temp_fd_ < 0; ++attempt) {
        temp_name_ = temporary_name(name);
        temp_fd_ =
            ::openat(folder_fd_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (temp_fd_ < 0 && errno != EEXIST) break;
    }
    if (temp_fd_ < 0) {
        why = reason("错误：无法创建文件 ", path_, errno);
        temp_name_.clear();
        close_all();
        return Opened::failed;
    }
    note_open(temp_name_, true);
    buf_ = std::make_unique<FdStreamBuf>(temp_fd_);
    out_ = std::make_unique<std::ostream>(buf_.get());
    return Opened::ok;
}

bool AtomicFile::commit(std::string& why) {
    if (!is_open()) {
        why = "错误：没有正在写入的文件";
        return false;
    }
    out_->flush();
    int error = buf_->error();
    if (!error && !out_->good()) error = EIO;
    if (!error && ::fsync(temp_fd_) != 0) error = errno;
    if (!error) {
        const int fd = temp_fd_;
        temp_fd_ = -1;
        if (::close(fd) != 0) error = errno;
    }
    if (error) {
        why = reason("错误：无法写入存储 ", path_, error);
        discard();
        return false;
    }
    // The final name: free, or an older regular file that the new one replaces.
    int renamed = -1;
    for (int attempt = 0; attempt < 2 && renamed != 0; ++attempt) {
        struct stat st;
        if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) {
                why = "错误：目标不是普通文件 " + path_;
                discard();
                return false;
            }
            renamed = ::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str());
        } else if (errno == ENOENT) {
            renamed = rename_no_replace(folder_fd_, temp_name_.c_str(), name_.c_str());
            if (renamed != 0 && errno == EEXIST) continue;  // appeared meanwhile: look again
        }
        if (renamed != 0) break;
    }
    if (renamed != 0) {
        why = reason("错误：无法重命名文件 ", path_, errno);
        discard();
        return false;
    }
    note_open(temp_name_, false);
    temp_name_.clear();
    // The new entry: some file systems cannot flush a folder, and the data is already on
    // the medium, so a failure here is not one of the file.
    ::fsync(folder_fd_);
    close_all();
    return true;
}

void AtomicFile::discard() {
    if (folder_fd_ >= 0 && !temp_name_.empty()) ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    if (!temp_name_.empty()) note_open(temp_name_, false);
    temp_name_.clear();
    close_all();
}

void AtomicFile::close_all() {
    // The stream goes before the buffer it points to, and both before the descriptor they write
    // to.
    out_.reset();
    buf_.reset();
    if (temp_fd_ >= 0) ::close(temp_fd_);
    temp_fd_ = -1;
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
}
