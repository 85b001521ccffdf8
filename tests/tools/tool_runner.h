// Running the companion commands in-process on a real folder, and reading back what they left there.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace homeinv::tools::test {

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

using Command = int (*)(const CommandContext&, const std::vector<std::string>&);

inline Run run(Command command, const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::string* stdin_text = nullptr) {
    std::ostringstream out, err;
    std::istringstream in(stdin_text ? *stdin_text : std::string());
    CommandContext ctx{dir, out, err, &in};
    Run r;
    r.code = command(ctx, args);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file of a folder and its bytes, to show that a command changed nothing.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_bytes(entry.path());
    }
    return files;
}

}  // namespace homeinv::tools::test
