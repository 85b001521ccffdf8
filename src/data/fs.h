// The narrow file interface of the keyed files.
//
// Everything the data and key files do to the disk goes through FileSystem and File, so that a test can
// put a forwarding wrapper in between and make the n-th write short, fail a sync with ENOSPC, or cut off
// every write after some point.  Every call returns an IoStatus: 0 or the errno that refused it; the
// compiler warns where one is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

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
};

class File {
  public:
    virtual ~File() = default;
    // Reads up to n bytes at offset; *got tells how many arrived (fewer only at the end of the file).
    virtual IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) = 0;
    // Writes all n bytes at offset, or fails.
    virtual IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) = 0;
    virtual IoStatus size(std::uint64_t* out) = 0;
    virtual IoStatus truncate(std::uint64_t size) = 0;
    // Commits the file's data to the disk (fdatasync).
    virtual IoStatus sync() = 0;
    // Takes the exclusive lock of this open file without waiting: EWOULDBLOCK when another holds it.
    virtual IoStatus lock() = 0;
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
    FileSystem& target() { return target_; }

  private:
    FileSystem& target_;
};

}  // namespace homeinv::data
