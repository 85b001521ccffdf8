#include "tools/cli/reading.h"

namespace homeinv::tools {

std::unique_ptr<data::Change> reader(const CommandContext& ctx) {
    return std::make_unique<data::Change>(data::ChangeOptions{.dir = ctx.dir, .fs = ctx.fs, .read_only = true});
}

}  // namespace homeinv::tools
