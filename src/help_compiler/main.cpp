// homeinv-help: compiles help source files (help/*.txt) into the help file CONTENTS.HLP.
//
//   homeinv-help [--stored] -o OUT.HLP SOURCE...
//
// Exit codes: 0 written, 1 a fault in the sources or in writing (nothing is written then; an existing
// OUT.HLP stays as it was), 2 usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "help_compiler/source.h"
#include "platform/help/help_format.h"

namespace {

constexpr const char* kUsage =
    "usage: homeinv-help [--stored] -o OUT.HLP SOURCE...\n"
    "Compiles help source files into a help file for homeinv.\n"
    "  -o OUT.HLP   the help file to write\n"
    "  --stored     store the window blocks without run-length packing\n";

// Binary mode passes the bytes on unchanged, so carriage returns reach the compiler, which strips
// them from line ends. text is replaced only on success.
bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file makes the insertion set the fail bit of ss, not of in, so it passes here and
    // yields an empty text.
    if (in.bad()) return false;
    text = ss.str();
    return true;
}

// Writes beside the target and renames over it, so a failed write leaves the old file whole.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& why) {
    // In the same folder as the target, so that the rename stays within one file system.
    const std::filesystem::path tmp = path.string() + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose may change errno, so the value left by fwrite is kept first. When fwrite succeeded
    // and fclose failed, as when buffered bytes cannot be flushed, errno itself holds the reason.
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        why = std::strerror(wrote ? errno : saved);
        std::remove(tmp.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        why = ec.message();
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Options and sources may come in any order. A later -o replaces an earlier one, and --help or
// --version ends the run as soon as it is met.
int main(int argc, char** argv) {
    using namespace homeinv;
    std::string out;
    std::vector<std::string> sources;
    std::uint16_t mark = help::kMarkPacked;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-o") {
            if (i + 1 >= argc) {
                std::cerr << "homeinv-help: -o needs a file name\n" << kUsage;
                return 2;
            }
            out = argv[++i];
        } else if (a == "--stored") {
            mark = help::kMarkStored;
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "homeinv-help " << HOMEINV_VERSION << "\n";
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "homeinv-help: unknown option " << a << "\n" << kUsage;
            return 2;
        } else {
            // A lone "-" lands here too and is taken as a file name.
            sources.push_back(a);
        }
    }
    if (out.empty() || sources.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    // One compiler takes all the sources, so a window may refer to one in a later file. The
    // references are checked in finish, which must therefore follow the last add_source.
    help_compiler::Compiler compiler;
    for (const auto& s : sources) {
        std::string text;
        if (!read_file(s, text)) {
            std::cerr << "homeinv-help: cannot read " << s << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        compiler.add_source(s, text);
    }
    const auto windows = compiler.finish();
    // A single diagnostic stops the writing, even when other windows compiled; the output file has
    // not been touched at this point.
    if (!compiler.diagnostics().empty()) {
        for (const auto& d : compiler.diagnostics()) std::cerr << d.text() << "\n";
        std::cerr << "homeinv-help: " << compiler.diagnostics().size() << " error(s); " << out
                  << " not written\n";
        return 1;
    }
    std::string why;
    if (!write_file(out, help::write_file(windows, mark), why)) {
        std::cerr << "homeinv-help: cannot write " << out << ": " << why << "\n";
        return 1;
    }
    return 0;
}
