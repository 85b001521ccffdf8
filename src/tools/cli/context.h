// What a companion command works on: the folder of the files, where its output and errors go, its
// standard input, and the file system (tests wrap it to fail or cut off its calls).
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace homeinv::data {
class FileSystem;
}

namespace homeinv::tools {

struct CommandContext {
    std::filesystem::path dir;  // the folder holding ITEM.DAT, LOCATION.DAT and their key files
    std::ostream& out;
    std::ostream& err;
    std::istream* in = nullptr;      // where `import ... -` reads; nullptr: standard input
    data::FileSystem* fs = nullptr;  // the keyed files' file interface; nullptr: the real one (tests wrap it)
};

}  // namespace homeinv::tools
