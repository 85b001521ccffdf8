#include "tools/cli/reading.h"

namespace homeinv::tools {

std::unique_ptr<data::Change> open_to_read(const CommandContext& ctx, std::initializer_list<data::FileId> files,
                                           std::string* error) {
    auto change = std::make_unique<data::Change>(data::ChangeOptions{.dir = ctx.dir, .fs = ctx.fs, .read_only = true});
    if (data::Status st = change->open(files); !st.ok()) {
        *error = st.message();
        return nullptr;
    }
    return change;
}

}  // namespace homeinv::tools
