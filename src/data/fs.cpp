/*
 * Carries out the file interface with POSIX calls and reports failures as the errno in an
 * IoStatus. The file system object opens a descriptor, looks at what kind of file it reached and
 * hands it to a PosixFile, which owns it until close() or destruction. Reads and writes carry
 * their own offsets, so calls on one file share no position, except on a stream, where writes
 * simply follow one another. Syncing a file commits its contents and syncing a folder commits the
 * names in it, so a new file needs both to be durable.
 */
#include "data/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace homeinv::data {
namespace {

// Sole owner of its descriptor, hence not copyable: two owners would close the same number twice.
// After close() fd_ is -1, and the system refuses later calls with EBADF.
class PosixFile : public File {
  public:
    // A stream (a pipe, a terminal) takes its writes where it stands, not at an offset.
    PosixFile(int fd, bool stream) : fd_(fd), stream_(stream) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
        auto* p = static_cast<char*>(buf);
        std::size_t done = 0;
        // pread may deliver less than asked. If 1000 of 4096 bytes arrive, the next turn asks for
        // 3096 at offset + 1000.
        while (done < n) {
            ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                *got = done;
                return {errno};
            }
            // The end of the file is not an error: the status is ok and *got is below n, so a
            // caller that needs all n bytes must compare the two.
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        *got = done;
        return {};
    }
    IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        const auto* p = static_cast<const char*>(buf);
        std::size_t done = 0;
        while (done < n) {
            // pwrite fails with ESPIPE on a pipe, so a stream uses plain write and the offset is
            // ignored.
            ssize_t w = stream_ ? ::write(fd_, p + done, n - done)
                                : ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {errno};
            }
            // No progress and no errno: trying again could loop forever, so it is reported as a
            // full disk.
            if (w == 0) return {ENOSPC};
            done += static_cast<std::size_t>(w);
        }
        return {};
    }
    IoStatus size(std::uint64_t* out) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return {errno};
        *out = static_cast<std::uint64_t>(st.st_size);
        return {};
    }
    IoStatus truncate(std::uint64_t size) override {
        while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR) return {errno};
        }
        return {};
    }
    IoStatus sync() override {
        // fdatasync may leave out metadata that is not needed to read the data back, such as the
        // mode and owner. The flag is never reset, so after one change every later sync is a full
        // fsync.
        while ((attributes_set_ ? ::fsync(fd_) : ::fdatasync(fd_)) != 0) {
            if (errno != EINTR) return {errno};
        }
        return {};
    }
    IoStatus lock() override {
        // A flock belongs to the open file, not to the process: a second open of the same file is
        // refused even within one program. It goes when the descriptor is closed.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Both names for a held lock come out as EWOULDBLOCK, so callers test for one value.
            if (errno != EINTR) return {errno == EAGAIN ? EWOULDBLOCK : errno};
        }
        return {};
    }
    IoStatus set_mode(std::uint32_t mode) override {
        if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return {errno};
        attributes_set_ = true;
        return {};
    }
    IoStatus set_owner(std::uint32_t owner, std::uint32_t group) override {
        // kSameId turns into the -1 that fchown reads as "leave unchanged". A change of owner can
        // clear the set-user-ID and set-group-ID bits, so a caller setting both calls this before
        // set_mode.
        if (::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) return {errno};
        attributes_set_ = true;
        return {};
    }
    IoStatus close() override {
        // Forgotten before the close, so that neither the destructor nor a second call can close a
        // number the system may have given to another file since.
        const int fd = fd_;
        fd_ = -1;
        // Closed even when interrupted: the descriptor must not be closed twice.
        if (::close(fd) != 0 && errno != EINTR) return {errno};
        return {};
    }

  private:
    int fd_;
    bool stream_;
    bool attributes_set_ = false;  // the mode or owner changed: a sync takes the inode's metadata too
};

// Link can come only from lstat(), as stat() and fstat() report the file a link leads to.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.kind = kind_of(st.st_mode);
    // st_mode also holds the file type, which the mask strips off.
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

// On failure errno is still that of the open, and callers must read it before any other call. The
// mode counts only when flags hold O_CREAT.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class PosixFileSystem : public FileSystem {
  public:
    IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) override {
        // Handled apart, since the path below opens without blocking and turns away pipes and
        // devices.
        if (mode == OpenMode::WriteOnly) return open_write_only(path, out);
        int flags = O_CLOEXEC | O_NONBLOCK;  // a FIFO in the folder must not hang the open
        switch (mode) {
            case OpenMode::ReadOnly:
                flags |= O_RDONLY;
                break;
            case OpenMode::ReadWrite:
                flags |= O_RDWR;
                break;
            case OpenMode::CreateReadWrite:
                flags |= O_RDWR | O_CREAT;
                break;
            // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders
            // before it are still followed.
            case OpenMode::ReadWriteNoFollow:
                flags |= O_RDWR | O_NOFOLLOW;
                break;
            case OpenMode::WriteOnly:
                break;
        }
        const int fd = open_retrying(path, flags, 0666);
        if (fd < 0) return {errno};
        struct stat st {};
        // Asked of the descriptor and not of the path, so the file checked is the very one opened.
        // A folder can get this far, because opening one for reading succeeds.
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {S_ISDIR(st.st_mode) ? EISDIR : EACCES};
        }
        *out = std::make_unique<PosixFile>(fd, false);
        return {};
    }
    IoStatus create_new(const std::filesystem::path& path, std::uint32_t mode,
                        std::unique_ptr<File>* out) override {
        // O_EXCL makes the check and the creation one step: of two processes creating the same
        // name, one gets EEXIST.
        const int fd = open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     static_cast<mode_t>(mode & 07777));
        if (fd < 0) return {errno};
        *out = std::make_unique<PosixFile>(fd, false);
        return {};
    }
    // Removes the name alone; a File still open on it keeps reaching its data until closed.
    IoStatus remove(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return {errno};
        return {};
    }
    IoStatus sync_dir(const std::filesystem::path& dir) override {
        int fd;
        do {
            // An empty path stands for the current folder: parent_path() of a bare name such as
            // a.dat is empty.
            fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {errno};
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
        // Saved now, because the close may overwrite errno.
        int e = rc != 0 ? errno : 0;
        ::close(fd);
        // Some file systems cannot sync a folder; their entries are as durable as they get.
        if (e == EINVAL || e == EROFS) e = 0;
        return {e};
    }
    IoStatus make_dir(const std::filesystem::path& path) override {
        if (::mkdir(path.c_str(), 0777) != 0) return {errno};
        return {};
    }
    IoStatus remove_dir(const std::filesystem::path& path) override {
        // POSIX lets a system answer either code for a folder that is not empty; callers see just
        // ENOTEMPTY.
        if (::rmdir(path.c_str()) != 0) return {errno == EEXIST ? ENOTEMPTY : errno};
        return {};
    }
    IoStatus rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        // These two mean that the file system or the kernel lacks the flag. EINVAL also covers
        // moving a folder into itself, which the plain rename below refuses again.
        if (errno != EINVAL && errno != ENOSYS) return {errno};
        // A file system that cannot refuse by itself: look first.  A name taken in the moment between
        // would be replaced only if it were an empty folder (or a file, when a file is renamed).
        struct stat st {};
        // lstat, so that a link leading nowhere still counts as a taken name.
        if (::lstat(to.c_str(), &st) == 0) return {EEXIST};
        // Only ENOENT shows the name is free; after another error that is unknown, and nothing is
        // renamed.
        if (errno != ENOENT) return {errno};
        if (::rename(from.c_str(), to.c_str()) != 0) return {errno};
        return {};
    }
    // The swap is durable only once sync_dir has run on the folder, and the new contents only once
    // the file itself was synced.
    IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return {errno};
        return {};
    }
    IoStatus stat(const std::filesystem::path& path, FileInfo* out) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {errno};
        *out = info_of(st);
        return {};
    }
    IoStatus lstat(const std::filesystem::path& path, FileInfo* out) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return {errno};
        *out = info_of(st);
        return {};
    }
    IoStatus read_link(const std::filesystem::path& path, std::filesystem::path* out) override {
        std::string buf(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
            if (n < 0) return {errno};
            // readlink cuts silently, so a result that fills the buffer may be incomplete. A
            // target of 300 bytes returns 256 at first, then 300 of 512, and is accepted.
            if (static_cast<std::size_t>(n) < buf.size()) {
                buf.resize(static_cast<std::size_t>(n));
                *out = buf;
                return {};
            }
            buf.resize(buf.size() * 2);  // perhaps cut: asked again with more room
        }
    }
    IoStatus list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) override {
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (d == nullptr) return {errno};
        names->clear();
        int error = 0;
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            const struct dirent* e = ::readdir(d);
            if (e == nullptr) {
                error = errno;
                break;
            }
            const std::string name = e->d_name;
            if (name != "." && name != "..") names->push_back(name);
        }
        ::closedir(d);
        // The names read before the failure are still in the list, so it is complete only when the
        // status is ok.
        if (error != 0) return {error};
        // readdir gives names in an order of the file system's own; sorting by bytes makes the
        // result repeatable.
        std::sort(names->begin(), names->end());
        return {};
    }

  private:
    // A file of any kind but a folder, for writing: no O_NONBLOCK, so that the open of a pipe waits for
    // its reader and its writes wait for room, as a program writing to a pipe does.
    static IoStatus open_write_only(const std::filesystem::path& path, std::unique_ptr<File>* out) {
        // Neither created nor truncated: a missing file gives ENOENT, and old contents beyond the
        // bytes written remain. O_NOCTTY keeps a terminal opened here from becoming the
        // controlling one.
        const int fd = open_retrying(path, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
        if (fd < 0) return {errno};
        struct stat st {};
        // Without the kind there is no telling whether writes may use offsets, so the open fails.
        // Regular files and block devices take them; a pipe or a character device is a stream.
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return {e};
        }
        *out = std::make_unique<PosixFile>(fd, !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode));
        return {};
    }
};

}  // namespace

FileSystem& FileSystem::real() {
    // Built on the first call, so it can be used during static initialisation too. It holds no
    // data, so all callers can share it.
    static PosixFileSystem fs;
    return fs;
}

}  // namespace homeinv::data
