// Helpers shared by the companion commands: file names, opening the two files, error lines, and an
// output file that appears only when completely written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/change.h"
#include "data/files.h"
#include "tools/cli/context.h"

namespace homeinv::tools {

// The inventory's file names and the messages about them live with the files.
using data::data_file_name;
using data::describe_error;
using data::describe_fatal;
using data::key_count_fault;
using data::key_file_name;
using data::unreadable_record;

// Folds a to z to A to Z, as the case-insensitive keys compare text.
std::string fold_case(std::string_view text);

// "1 item", "3 items".
std::string count_of(std::size_t n, std::string_view singular, std::string_view plural);

// Undoes what a change cut short by a crash left behind (its journal), saying so on ctx.err as
// "COMMAND: ...".  With `may_write` false the files are not touched: a journal found is only reported.
// A journal refused (not the inventory's: set aside, never played) is followed by a check of the files,
// unless the command `checks_itself`.  Returns false when the files must not be used now: the journal
// belongs to a change still running, undoing it failed, or the files beside a refused one have faults.
bool undo_unfinished_import(const CommandContext& ctx, std::string_view command, bool may_write = true,
                            bool checks_itself = false);

// A file written under a temporary name beside its target and renamed over it by commit(), after being
// synced, so that readers see either the old file or the complete new one; the new file keeps the old
// one's mode, and its owner and group as far as we may set them.  A target with other hard links is
// rewritten in place instead, from the complete file beside it, so that every name sees the new bytes.
// Dropped without commit(), the temporary file is removed.  A target that is a device or a pipe is written
// in place.  Through symbolic links the file at the end of the chain is written and the links stay (a
// dangling link names the file to create); a chain that has no end (a loop) is refused.  Every failure
// returns false with *error set.
class AtomicOutputFile {
  public:
    AtomicOutputFile() = default;
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    bool open(const std::filesystem::path& target, std::string* error);
    bool write(std::string_view bytes, std::string* error);
    bool commit(std::string* error);

  private:
    void discard();
    bool copy_in_place(std::string* error);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool direct_ = false;    // the target is a device or a pipe, written in place
    bool in_place_ = false;  // the target has other names: copied over at commit
};

}  // namespace homeinv::tools
