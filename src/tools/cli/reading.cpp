/*
 * Supplies the read-only change for commands that only read, and opens a change with a fuller
 * message when a data file is missing. Success and other failures pass through as open gave them.
 * The reworded status keeps its code, so a caller can still test for it.
 */
#include "tools/cli/reading.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "data/errors.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"

namespace homeinv::tools {

std::unique_ptr<data::Change> reader(const CommandContext& ctx) {
    return std::make_unique<data::Change>(
        data::ChangeOptions{.dir = ctx.dir, .fs = ctx.fs, .read_only = true});
}

data::Status open_inventory(const CommandContext& ctx, data::Change& change,
                            std::initializer_list<data::FileId> files) {
    const data::Status st = change.open(files);
    if (st.code() != data::err::kFileNotFound) return st;
    std::error_code ec;
    // With ec passed, exists returns false on an error instead of throwing, so a path that cannot
    // be examined counts as not there.
    auto there = [&](data::FileId f) { return std::filesystem::exists(ctx.dir / data_file_name(f), ec); };
    for (data::FileId f : files) {
        if (there(f)) continue;
        const bool items = f == data::FileId::ITEM;
        const bool other = there(items ? data::FileId::LOCATION : data::FileId::ITEM);
        std::filesystem::path folder = std::filesystem::absolute(ctx.dir, ec).lexically_normal();
        // A trailing slash leaves no filename, so "/a/b/" becomes "/a/b"; the root "/" has no
        // relative path and stays.
        if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "/a/b/"
        const std::string program = homeinv_in(ctx.dir);
        const std::string where = visible(folder.string());
        const std::string text = other ? data_file_name(f) + ": FILE NOT FOUND in " + where + "; '" +
                                             program + "' makes it there (or '" + program + " import " +
                                             (items ? "items" : "rooms") + " FILE')"
                                       : data_file_name(f) + ": FILE NOT FOUND: no inventory in " + where +
                                             "; '" + program + "' starts one there (or '" + program +
                                             " import items FILE')";
        return data::Status::error(text, st.code());
    }
    // No listed file was found missing, so the status from open goes back unchanged.
    return st;
}

}  // namespace homeinv::tools
