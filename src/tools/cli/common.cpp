#include "tools/cli/common.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/check.h"
#include "data/declarations.h"
#include "data/journal.h"
#include "data/keyed_file.h"

namespace homeinv::tools {

namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error_number);
}

}  // namespace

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

void sync_directory(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a path names at the end of its chain of symbolic links: the path itself when it is no link
// (or names nothing yet), else where its links lead; a dangling link leads to the file to create.
// False with *error_number set when the chain cannot be followed: too many links (a loop), or a link
// that cannot be read.
bool follow_links(const std::filesystem::path& path, std::filesystem::path* end, int* error_number) {
    constexpr int kMaxLinks = 40;  // as many as the system follows in one path
    std::filesystem::path at = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;  // what fails is said later
        if (links == kMaxLinks) {
            *error_number = ELOOP;
            return false;
        }
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
        if (ec) {
            *error_number = ec.value();
            return false;
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    *end = at;
    return true;
}

}  // namespace

bool undo_unfinished_import(const CommandContext& ctx, std::string_view command, bool may_write,
                            bool checks_itself) {
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    std::vector<std::string> said;
    const data::Status st = data::settle_earlier_change(
        fs, ctx.dir, may_write ? data::EarlierChange::Undo : data::EarlierChange::Report, &said, !checks_itself);
    for (const std::string& line : said) ctx.err << command << ": " << line << "\n";
    return st.ok();
}

AtomicOutputFile::~AtomicOutputFile() {
    discard();
}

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
    in_place_ = false;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A device or a pipe (/dev/stdout, a FIFO) is written in place: renaming over it would replace
        // the device's name with a plain file.
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = os_error("cannot open", target, errno);
            return false;
        }
        fd_ = fd;
        direct_ = true;
        return true;
    }
    // Through symbolic links, the file at the end of the chain is replaced, not a link; a chain that
    // cannot be followed to its end (a loop) is refused rather than the link replaced by a file.
    int link_error = 0;
    if (!follow_links(target, &target_, &link_error)) {
        *error = os_error("cannot follow the links of", target, link_error);
        return false;
    }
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
    const bool replaces = ::stat(target_.c_str(), &st) == 0;
    if (replaces) {
        mode = st.st_mode & 07777;
        // A file with other names is rewritten in place at the end, so that every name sees the new
        // bytes; a renamed file would take only this one.
        in_place_ = st.st_nlink > 1;
        // The owner and group of the file it replaces, as far as we may give them: the group alone
        // when the owner cannot be (a file of another user), else they stay ours.
        const bool others = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
        if (!in_place_ && others && ::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither could be given: the new file is ours, as any file we create.
        }
    } else {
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
    if (::fsync(fd_) != 0) {
        *error = os_error("cannot write", target_, errno);
        discard();
        return false;
    }
    if (in_place_) return copy_in_place(error);
    int fd = fd_;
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
    temp_.clear();
    sync_directory(target_);  // makes the rename itself durable
    return true;
}

// The whole output, already written and synced beside the target, copied over the target's own bytes.
// Should that fail part way, the complete output is kept beside it and named in the error.
bool AtomicOutputFile::copy_in_place(std::string* error) {
    auto keep = [&](std::string what, int e) {
        *error = os_error(what, target_, e) + "; the whole output is in " + temp_.string();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        temp_.clear();  // kept
        return false;
    };
    int to = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (to < 0) return keep("cannot write", errno);
    char buf[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(to);
            return keep("cannot write", e);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int e = errno;
                ::close(to);
                return keep("cannot write", e);
            }
            done += w;
        }
        at += n;
    }
    if (::fsync(to) != 0 || ::close(to) != 0) return keep("cannot write", errno);
    discard();  // the temporary file goes
    return true;
}

}  // namespace homeinv::tools
