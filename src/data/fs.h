// The narrow file interface of the keyed files and of the commands.
//
// Everything the data and key files do to the disk goes through FileSystem and File, and so does what the
// commands write beside them (backups, output files), so that a test can put a forwarding wrapper in
// between and make the n-th write short, fail a sync or a rename with ENOSPC, or cut off every change
// after some point.  Every call returns an IoStatus: 0 or the errno that refused it; the compiler warns
// where one is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace homeinv::data {

struct [[nodiscard]] IoStatus {
    int error = 0;  // errno; 0 = done
    bool ok() const { return error == 0; }
};

enum class OpenMode {
    ReadOnly,
    ReadWrite,        // the file must exist
    CreateReadWrite,  // created when missing; never truncated here (the caller locks first, then truncates)
    // The file must exist, be a regular file and not be a symbolic link: the folder's own file, for the
    // journal's play back, which must never write through a link to somewhere else.
    ReadWriteNoFollow,
    // For writing only, never created, of any kind but a folder: a device or a pipe is written where it
    // is (the open of a pipe waits for its reader), its writes taken in the order made, each after the
    // one before, whatever their offsets.
    WriteOnly,
};

enum class FileKind { Regular, Folder, Link, Other };  // Other: a device, a pipe, a socket

// What the system says of a file.
struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint32_t mode = 0;  // the permission bits, 07777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 0;  // the names it has
    std::uint64_t size = 0;
    std::uint64_t device = 0;  // device and inode: which file it is
    std::uint64_t inode = 0;
};

// For File::set_owner: the owner or the group left as it is.
inline constexpr std::uint32_t kSameId = 0xFFFFFFFFu;

class File {
  public:
    virtual ~File() = default;
    // Reads up to n bytes at offset; *got tells how many arrived (fewer only at the end of the file).
    virtual IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) = 0;
    // Writes all n bytes at offset, or fails.
    virtual IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) = 0;
    virtual IoStatus size(std::uint64_t* out) = 0;
    virtual IoStatus truncate(std::uint64_t size) = 0;
    // Commits the file's data to the disk (fdatasync), and its mode and owner when they were set here.
    virtual IoStatus sync() = 0;
    // Takes the exclusive lock of this open file without waiting: EWOULDBLOCK when another holds it.
    virtual IoStatus lock() = 0;
    // Sets the permission bits (07777), as given: no umask applies.
    virtual IoStatus set_mode(std::uint32_t mode) = 0;
    // Gives the file an owner and a group; kSameId leaves either as it is.
    virtual IoStatus set_owner(std::uint32_t owner, std::uint32_t group) = 0;
    // Closes the file now, for the error some systems keep until then (a full disk over the network);
    // every later call fails with EBADF.  Dropping a File closes it too, saying nothing.
    virtual IoStatus close() = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) = 0;
    virtual IoStatus remove(const std::filesystem::path& path) = 0;
    // Makes the folder's entries durable: the names of files and folders created in it, removed from it
    // or renamed in it.
    virtual IoStatus sync_dir(const std::filesystem::path& dir) = 0;
    // Makes an empty folder: EEXIST when the name is taken.
    virtual IoStatus make_dir(const std::filesystem::path& path) = 0;
    // Removes an empty folder: ENOTEMPTY when it holds anything.
    virtual IoStatus remove_dir(const std::filesystem::path& path) = 0;
    // Gives a file or folder a new name in the same file system, never over another: EEXIST when `to`
    // is taken.
    virtual IoStatus rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Gives a file a new name in the same file system, in one step in place of the file that had it, if
    // any: a reader finds the old file or the new one under `to`, never neither.
    virtual IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes a new regular file, open for reading and writing, with the permission bits `mode` less the
    // umask: EEXIST when the name is taken, by anything, a symbolic link included (none is followed).
    virtual IoStatus create_new(const std::filesystem::path& path, std::uint32_t mode,
                                std::unique_ptr<File>* out) = 0;
    // What the file is: stat() follows symbolic links, lstat() tells of a link itself.
    virtual IoStatus stat(const std::filesystem::path& path, FileInfo* out) = 0;
    virtual IoStatus lstat(const std::filesystem::path& path, FileInfo* out) = 0;
    // Where a symbolic link points, as written in it.
    virtual IoStatus read_link(const std::filesystem::path& path, std::filesystem::path* out) = 0;
    // The names in a folder (not "." and ".."), sorted.
    virtual IoStatus list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) = 0;

    // The real file system of the machine.
    static FileSystem& real();
};

// Passes every call on to another file; a fault-injecting test file overrides the calls it breaks.
class ForwardingFile : public File {
  public:
    explicit ForwardingFile(std::unique_ptr<File> target) : target_(std::move(target)) {}
    IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
        return target_->read_at(offset, buf, n, got);
    }
    IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        return target_->write_at(offset, buf, n);
    }
    IoStatus size(std::uint64_t* out) override { return target_->size(out); }
    IoStatus truncate(std::uint64_t size) override { return target_->truncate(size); }
    IoStatus sync() override { return target_->sync(); }
    IoStatus lock() override { return target_->lock(); }
    IoStatus set_mode(std::uint32_t mode) override { return target_->set_mode(mode); }
    IoStatus set_owner(std::uint32_t owner, std::uint32_t group) override {
        return target_->set_owner(owner, group);
    }
    IoStatus close() override { return target_->close(); }
    File& target() { return *target_; }

  private:
    std::unique_ptr<File> target_;
};

// Passes every call on to another file system (by default the real one).
class ForwardingFileSystem : public FileSystem {
  public:
    explicit ForwardingFileSystem(FileSystem& target = FileSystem::real()) : target_(target) {}
    IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) override {
        return target_.open(path, mode, out);
    }
    IoStatus remove(const std::filesystem::path& path) override { return target_.remove(path); }
    IoStatus sync_dir(const std::filesystem::path& dir) override { return target_.sync_dir(dir); }
    IoStatus make_dir(const std::filesystem::path& path) override { return target_.make_dir(path); }
    IoStatus remove_dir(const std::filesystem::path& path) override { return target_.remove_dir(path); }
    IoStatus rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return target_.rename_to_new(from, to);
    }
    IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return target_.rename(from, to);
    }
    IoStatus create_new(const std::filesystem::path& path, std::uint32_t mode,
                        std::unique_ptr<File>* out) override {
        return target_.create_new(path, mode, out);
    }
    IoStatus stat(const std::filesystem::path& path, FileInfo* out) override {
        return target_.stat(path, out);
    }
    IoStatus lstat(const std::filesystem::path& path, FileInfo* out) override {
        return target_.lstat(path, out);
    }
    IoStatus read_link(const std::filesystem::path& path, std::filesystem::path* out) override {
        return target_.read_link(path, out);
    }
    IoStatus list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) override {
        return target_.list_dir(dir, names);
    }
    FileSystem& target() { return target_; }

  private:
    FileSystem& target_;
};

}  // namespace homeinv::data
