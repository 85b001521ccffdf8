// An import's plan made in the inventory's files, as one change: the rooms the items bring in, the
// deletions of a --sync, then the rows to add.  A dry run makes the same calls on a read-only change and
// lists what they would do.  Also the copy of the files a deleting --sync makes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "data/change.h"
#include "data/status.h"
#include "tools/cli/context.h"
#include "tools/commands/import/plan.h"

namespace homeinv::tools::importing {

// The change an import makes in the folder of `ctx` (read-only for a dry run).
data::ChangeOptions change_options(const CommandContext& ctx, bool dry_run);

// The plan's view of the inventory, answered by `change` (open, begun) for an import into `kind`.
data::Status inventory_of(data::Change& change, data::FileId kind, Inventory* inventory);

// What applying a plan did (or, in a dry run, would do).
struct Applied {
    std::uint64_t added = 0;  // rows added
    std::size_t added_rooms = 0;
    std::size_t deleted = 0;
    std::map<std::pair<std::string, std::string>, std::size_t> respelled;  // (as written, as listed): rows
};

// Makes the plan's changes in `change`, begun: the new rooms, the deletions (which come first, so the
// additions reuse the slots they free), then the rows to add, read again through `pass`.  Many rows
// against few records go in without their key entries, and the key is built once at the end.  In a
// dry run, lists each change on ctx.out instead.
data::Status apply_plan(const Settings& settings, const Plan& plan, const RowPass& pass, data::Change& change,
                        const CommandContext& ctx, Applied* applied);

// The copy a --sync makes of the files, into a new folder in backups beside them, before it may delete
// anything (the open files' locks keep every other program out meanwhile).  Removed again unless kept:
// when the import deleted nothing, or was undone, the files still hold all it holds.  While the change
// is unfinished (its undo failed, and the next program finishes it), the copy stays.
class SyncBackup {
  public:
    explicit SyncBackup(const data::Change& change) : change_(change) {}
    ~SyncBackup();
    SyncBackup(const SyncBackup&) = delete;
    SyncBackup& operator=(const SyncBackup&) = delete;

    // "the current files could not be backed up: ..." when it cannot be made.
    data::Status make(data::FileSystem& fs, const std::filesystem::path& dir);
    // Kept, and named on `out`.
    void keep(std::ostream& out);

  private:
    const data::Change& change_;
    std::filesystem::path root_;
    bool made_root_ = false;
    std::optional<std::filesystem::path> folder_;
    bool kept_ = false;
};

}  // namespace homeinv::tools::importing
