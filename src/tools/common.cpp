/*
 * Holds the helpers that commands share for wording errors and for replacing files without leaving
 * half-written ones. FileBackup copies files beside the originals with save(), and restore()
 * renames the copies back; copies still on its list are deleted when it is destroyed.
 * AtomicOutputFile is used in the order open(), write(), commit(): bytes go to a temporary file
 * that takes the target's name only in commit(), except that a device or pipe is written directly.
 * Both report failure by returning false and filling in *error, and both sync the directory after
 * a rename.
 */
#include "tools/common.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace homeinv::tools {

namespace {

// Takes the error number as an argument, so callers must build the message before another system
// call can change errno.
std::string os_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error_number);
}

}  // namespace

std::string data_file_name(data::FileId file) {
    return file == data::FileId::ITEM ? "ITEM.DAT" : "LOCATION.DAT";
}

std::string key_file_name(data::FileId file) {
    return file == data::FileId::ITEM ? "ITEM.K01" : "LOCATION.K01";
}

// Picks the file to blame from the code: the two key file codes name the .K01 file, others the
// .DAT file. The wording falls back from text to the standard text to the number, as in "ITEM.DAT:
// ERROR 99" when both are empty.
std::string describe_error(data::FileId file, int code, const std::string& text) {
    bool about_key = code == data::err::kKeyFileMustBeRebuilt || code == data::err::kInvalidKeyFile;
    std::string message = text.empty() ? data::error_text(code) : text;
    if (message.empty()) message = "ERROR " + std::to_string(code);
    return (about_key ? key_file_name(file) : data_file_name(file)) + ": " + message;
}

std::string describe_fatal(const data::FatalError& error) {
    std::string file = std::filesystem::path(error.file()).filename().string();
    std::string line = file.empty() ? std::string() : file + ": ";
    line += error.message();
    std::string code_text = data::error_text(error.code());
    // The standard text is added only when it says something the message doesn't already say.
    if (!code_text.empty() && code_text != error.message()) line += " (" + code_text + ")";
    return line;
}

// Works byte by byte and leaves every byte outside a to z alone, so the length never changes and
// text in any ASCII-based single-byte code page can be passed.
std::string fold_case(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

std::string count_of(std::size_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

namespace {

// Flushing a file doesn't flush the directory entry that names it, so a new or renamed file needs
// this as well. It is a best effort: no failure is reported.
void sync_directory(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    // A bare file name has no parent path; it lies in the current directory.
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies the whole file into an open descriptor and flushes it to disk. The descriptor stays open
// on success and on failure; closing it is the caller's task.
bool copy_synced(const std::filesystem::path& from, int to_fd, std::string* error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = os_error("cannot read", from, errno);
        return false;
    }
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = os_error("cannot read", from, errno);
            ::close(in);
            return false;
        }
        if (n == 0) break;
        // write() may take fewer bytes than asked. If it takes 4096 of 65536, the next round
        // starts at buf + 4096 with 61440 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to_fd, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                *error = os_error("cannot copy", from, errno);
                ::close(in);
                return false;
            }
            done += w;
        }
    }
    ::close(in);
    if (::fsync(to_fd) != 0) {
        *error = os_error("cannot copy", from, errno);
        return false;
    }
    return true;
}

}  // namespace

FileBackup::~FileBackup() {
    for (const auto& [original, copy] : copies_) ::unlink(copy.c_str());
}

// Makes one copy per file, all or none: when a copy fails, the earlier ones are deleted too.
bool FileBackup::save(const std::vector<std::filesystem::path>& files, std::string* error) {
    for (const auto& file : files) {
        // The copy lies in the original's directory because rename(), which restore() relies on,
        // can't cross file systems.
        std::string pattern = file.string() + ".undo-XXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            *error = os_error("cannot create a copy beside", file, errno);
            return false;
        }
        // Listed before the copying starts, so that a half-made copy is also found and deleted.
        // mkostemp has by now put the real name into pattern.
        copies_.emplace_back(file, pattern);
        bool ok = copy_synced(file, fd, error);
        // A failing close counts as a failed copy, but doesn't overwrite the message of an earlier
        // error.
        if (::close(fd) != 0 && ok) {
            *error = os_error("cannot copy", file, errno);
            ok = false;
        }
        if (!ok) {
            for (const auto& [original, copy] : copies_) ::unlink(copy.c_str());
            copies_.clear();
            return false;
        }
    }
    // Only the first file's directory is synced, so the files passed in are expected to share one.
    if (!files.empty()) sync_directory(files.front());
    return true;
}

// Goes on after a failure, so that as many files as possible are put back. *error describes the
// first failure; the return value is true only if every rename worked.
bool FileBackup::restore(std::string* error) {
    bool ok = true;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> left;
    for (const auto& [original, copy] : copies_) {
        if (::rename(copy.c_str(), original.c_str()) != 0) {
            if (ok) *error = os_error("cannot put back", original, errno) + "; its copy is " + copy.string();
            ok = false;
            left.emplace_back(original, copy);
        }
    }
    if (!copies_.empty()) sync_directory(copies_.front().first);
    // Only copies that are still on disk stay listed; the others have become the originals.
    copies_ = std::move(left);
    if (!ok) keep();
    return ok;
}

AtomicOutputFile::~AtomicOutputFile() {
    discard();
}

// Can be called at any time and repeatedly, since both members are reset. After a commit temp_ is
// empty, so the finished target isn't touched.
void AtomicOutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

bool AtomicOutputFile::open(const std::filesystem::path& target, std::string* error) {
    discard();
    target_ = target;
    direct_ = false;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A device or a pipe (/dev/stdout, a FIFO) is written in place: renaming over it would replace
        // the device's name with a plain file.
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = os_error("cannot open", target, errno);
            return false;
        }
        // temp_ stays empty in this mode, so discard() closes the device but never unlinks it.
        fd_ = fd;
        direct_ = true;
        return true;
    }
    // Through a symbolic link, the file it names is replaced, not the link.
    std::error_code ec;
    // Also accepts a path whose last part doesn't exist yet. If resolving fails, the target is
    // used as given.
    std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target_ = real;
    std::string pattern = target_.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = os_error("cannot create a file beside", target, errno);
        return false;
    }
    fd_ = fd;
    temp_ = pattern;
    // mkstemp makes the file private; give it the mode of the file it replaces, or the usual mode of a
    // new file.
    struct stat st {};
    mode_t mode;
    if (::stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once; it belongs to the
        // whole process. A mask of 022 gives 0666 & ~022 = 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) {
        *error = os_error("cannot set the mode of", temp_, errno);
        discard();
        return false;
    }
    return true;
}

// Loops until all bytes are taken. After a failure the temporary file is gone, so neither write()
// nor commit() may follow without a new open().
bool AtomicOutputFile::write(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = os_error("cannot write", target_, errno);
            discard();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool AtomicOutputFile::commit(std::string* error) {
    if (direct_) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            *error = os_error("cannot write", target_, errno);
            return false;
        }
        return true;
    }
    // The data must reach the disk before the rename. The other way round, a crash could leave the
    // target's name on incomplete contents.
    if (::fsync(fd_) != 0) {
        *error = os_error("cannot write", target_, errno);
        discard();
        return false;
    }
    int fd = fd_;
    // Cleared before the close is checked, so that discard() doesn't close the same number a
    // second time.
    fd_ = -1;
    if (::close(fd) != 0) {
        *error = os_error("cannot write", target_, errno);
        discard();
        return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        *error = os_error("cannot replace", target_, errno);
        discard();
        return false;
    }
    // The temporary name no longer exists; forgetting it keeps the destructor from unlinking it.
    temp_.clear();
    sync_directory(target_);  // makes the rename itself durable
    return true;
}

}  // namespace homeinv::tools
