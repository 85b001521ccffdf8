/*
 * Opens the requested files in order, read-only, and returns the database only if each one opens
 * and passes key_count_fault(); the first problem returns null with its text in *error.
 */
#include "tools/reading.h"

#include "tools/common.h"

namespace homeinv::tools {

std::unique_ptr<data::Database> open_to_read(const CommandContext& ctx,
                                             std::initializer_list<data::FileId> files, std::string* error) {
    data::DatabaseOptions options;
    options.dir = ctx.dir;
    options.fs = ctx.fs;
    options.read_only = true;
    auto db = std::make_unique<data::Database>(options);
    for (data::FileId file : files) {
        db->OPEN(file);
        const int code = db->ERROR_CODE();
        // Being opened read-only is reported through a nonzero code, which counts as success here.
        if (code == 0 || code == data::err::kFileOpenedReadOnly) {
            *error = key_count_fault(*db, file);
            if (error->empty()) continue;
            return nullptr;
        }
        *error = describe_error(file, code, db->ERROR_TEXT());
        if (code == data::err::kKeyFileMustBeRebuilt) *error += " (homeinv check --repair rebuilds it)";
        return nullptr;
    }
    return db;
}

}  // namespace homeinv::tools
