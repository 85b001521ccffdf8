// An output file that appears only when completely written, for export -o, report -o and the like.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "data/fs.h"
#include "data/status.h"

namespace homeinv::tools {

// A file written under a temporary name beside its target and renamed over it by commit(), after being
// synced, and the rename made durable, so that readers see either the old file or the complete new one;
// the new file keeps the old one's mode, and its owner and group as far as we may set them.  A target
// with other hard links is rewritten in place instead, from the complete file beside it, so that every
// name sees the new bytes; should that fail part way, the complete file stays beside it and the error
// names it.  Dropped without commit(), the temporary file is removed.  A target that is a device or a pipe
// is written in place.  Through symbolic links the file at the end of the chain is written and the links
// stay (a dangling link names the file to create); a chain that has no end (a loop) is refused.  Every
// file operation goes through `fs`; every failure is returned, and the temporary file removed (or named
// in the error when that fails too).
class AtomicOutputFile {
  public:
    explicit AtomicOutputFile(data::FileSystem& fs = data::FileSystem::real()) : fs_(fs) {}
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    data::Status open(const std::filesystem::path& target);
    data::Status write(std::string_view bytes);
    data::Status commit();

  private:
    void discard();
    // The failure, after the temporary file is removed, naming it when it could not be.
    data::Status discard_after(data::Status failure);
    data::Status make_temporary(const std::filesystem::path& named);
    data::Status copy_in_place();

    data::FileSystem& fs_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<data::File> file_;
    std::uint64_t written_ = 0;
    bool direct_ = false;    // the target is a device or a pipe, written in place
    bool in_place_ = false;  // the target has other names: copied over at commit
};

}  // namespace homeinv::tools
