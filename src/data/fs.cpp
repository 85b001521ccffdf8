#include "data/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace homeinv::data {
namespace {

class PosixFile : public File {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
        auto* p = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                *got = done;
                return {errno};
            }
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
            ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {errno};
            }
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
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR) return {errno};
        }
        return {};
    }
    IoStatus lock() override {
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) return {errno == EAGAIN ? EWOULDBLOCK : errno};
        }
        return {};
    }

  private:
    int fd_;
};

class PosixFileSystem : public FileSystem {
  public:
    IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) override {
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
            case OpenMode::ReadWriteNoFollow:
                flags |= O_RDWR | O_NOFOLLOW;
                break;
        }
        int fd;
        do {
            fd = ::open(path.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {errno};
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {S_ISDIR(st.st_mode) ? EISDIR : EACCES};
        }
        *out = std::make_unique<PosixFile>(fd);
        return {};
    }
    IoStatus remove(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return {errno};
        return {};
    }
    IoStatus sync_dir(const std::filesystem::path& dir) override {
        int fd;
        do {
            fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {errno};
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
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
        if (::rmdir(path.c_str()) != 0) return {errno == EEXIST ? ENOTEMPTY : errno};
        return {};
    }
    IoStatus rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EINVAL && errno != ENOSYS) return {errno};
        // A file system that cannot refuse by itself: look first.  A name taken in the moment between
        // would be replaced only if it were an empty folder (or a file, when a file is renamed).
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return {EEXIST};
        if (errno != ENOENT) return {errno};
        if (::rename(from.c_str(), to.c_str()) != 0) return {errno};
        return {};
    }
};

}  // namespace

FileSystem& FileSystem::real() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace homeinv::data
