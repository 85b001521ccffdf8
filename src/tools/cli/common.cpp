/*
 * Folds text to upper case, words the homeinv command for a folder, and has the data layer settle
 * the journal of an interrupted change, relaying what it says to the command's error stream.
 */
#include "tools/cli/common.h"

#include "data/check.h"
#include "data/declarations.h"
#include "tools/cli/output.h"

namespace homeinv::tools {

std::string fold_case(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        // Bytes outside a to z pass unchanged, whatever the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

std::string homeinv_in(const std::filesystem::path& dir) {
    if (dir.empty() || dir == ".") return "homeinv";
    return "homeinv -C " + visible(dir.string());
}

bool settle_unfinished_change(const CommandContext& ctx, std::string_view command, bool may_write,
                              bool checks_itself) {
    data::FileSystem& fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    std::vector<std::string> said;
    const data::Status st = data::settle_earlier_change(
        fs, ctx.dir, may_write ? data::EarlierChange::Undo : data::EarlierChange::Report, &said,
        !checks_itself);
    // Printed before the status is returned, so messages appear on failure too.
    for (const std::string& line : said) ctx.err << command << ": " << line << "\n";
    return st.ok();
}

}  // namespace homeinv::tools
