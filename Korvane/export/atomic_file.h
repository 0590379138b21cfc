// Files that appear whole or not at all, written into a folder whose contents may be hostile
// (a USB stick can hold anything, symbolic links included).
//
// The folder is opened once and every later step works relative to that open folder: its
// last component must be a real folder (made when missing; a symbolic link or a file in its
// place is refused), the data goes into a new entry with a name nobody can predict, created
// with O_CREAT | O_EXCL | O_NOFOLLOW, and that entry takes the final name only once the data
// is on the medium, and never in place of a symbolic link or anything but a regular file. So
// nothing on the medium can redirect a write, and a pulled stick or a power cut leaves the
// old file or the new one, never half of one. Each open removes the temporaries that a killed
// writer (or a power cut) left in the folder, so that none stays on the medium for good.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

// A stream buffer over a file descriptor it does not own, writing in chunks of 64 KiB. A
// failed write (a full medium, a file-size limit) makes the stream bad and stays so.
class FdStreamBuf : public std::streambuf {
public:
    explicit FdStreamBuf(int fd);
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;
    // The errno of the first failed write, 0 when none failed.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool drain();

    int fd_;
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;
};

class AtomicFile {
public:
    enum class Opened {
        ok,       // the temporary is open for writing
        refused,  // the folder or the final name is something a file must not be written through
        failed,   // the folder or the temporary could not be made (read-only, full, missing parent)
    };

    AtomicFile() = default;
    ~AtomicFile();  // an uncommitted file is discarded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens `folder` (the folder itself must be a real one; its parents are the board's and
    // may be links) and a new temporary entry in it for the file `name`, a bare name. With
    // make_folder the folder and its parents are made when missing. Anything open before is
    // discarded. On failure `why` tells the reason.
    Opened open(const std::string& folder, const std::string& name, bool make_folder, std::string& why);
    bool is_open() const { return temp_fd_ >= 0; }
    // The stream of the data; valid while the file is open.
    std::ostream& out() { return *out_; }
    // folder/name
    const std::string& path() const { return path_; }

    // Writes out what is buffered, flushes it to the medium, gives the entry its final name
    // and flushes the folder. False (with the reason) when any of that failed or the final
    // name now is a link or no regular file; the temporary is then removed.
    bool commit(std::string& why);
    // Removes the temporary and closes everything; nothing when nothing is open.
    void discard();

private:
    void close_all();

    int folder_fd_ = -1;
    int temp_fd_ = -1;
    std::string name_, temp_name_, path_;
    std::unique_ptr<FdStreamBuf> buf_;
    std::unique_ptr<std::ostream> out_;
};
