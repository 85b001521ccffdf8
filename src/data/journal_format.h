// The journal's bytes as both its writer (journal.cpp) and its play back (journal_playback.cpp) read
// them; the layout is the table in journal.h.  Inside data/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/fs.h"
#include "data/journal.h"

namespace homeinv::data::journal_format {

constexpr char kMagic[8] = {'H', 'I', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kMagicV1[8] = {'H', 'I', 'J', 'R', 'N', 'L', '0', '1'};  // no change name; still played
constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
constexpr std::size_t kRecordHead = 13;  // file index, offset, length
constexpr std::size_t kChecksumSize = 8;
constexpr std::size_t kMaxFiles = 16;
constexpr std::size_t kMaxChangeName = 64;

inline void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FNV-1a over the bytes, started from the salt: a record of another journal never checks out.
inline std::uint64_t checksum(std::uint64_t salt, const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ salt;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

inline void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    put_u64(b, v);
    out.insert(out.end(), b, b + 8);
}

// The change's name as begin() was given it, kept to what a message may show.
inline std::string change_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, kMaxChangeName)) {
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out.empty() ? "change" : out;
}

struct JournalHeader {
    std::uint64_t salt = 0;
    std::string change;                                        // what made it: "import"
    std::vector<std::pair<std::string, std::uint64_t>> files;  // name, length at begin (kAbsent: none)
    std::uint64_t size = 0;                                    // bytes the header takes
};

// What play_back() is to do with a file the transaction made (absent at begin): the change's own
// process removes it; a journal found on the disk proves nothing of the file, so it is only moved
// aside, never removed.
enum class MadeFiles { Remove, MoveAside };

struct PlayBack {
    bool undid = false;
    std::string fault;               // the journal breaks the rules: nothing was played
    std::vector<std::string> aside;  // "ITEM.DAT.undone": files the change had made, moved aside
    std::string change = "change";
};

// Plays a journal back: checks everything it names first (only the files `allowed` names, the folder's
// own regular files, every page within the file's length at begin, a file shorter now than it was only
// where the journal holds the missing bytes), then writes the original bytes back (those of the pages
// `needed` names, or all), cuts every file to its length at begin, syncs them and removes the journal.
// A journal that breaks a rule is not played: out->fault says why and the journal is left.  The caller
// holds the files' locks.
using PageFilter = std::function<bool(std::size_t file, std::uint64_t offset)>;
IoStatus play_back(FileSystem& fs, const std::filesystem::path& dir,
                   const std::filesystem::path& journal_path, const std::vector<std::string>& allowed,
                   const PageFilter& needed, MadeFiles made, PlayBack* out);

}  // namespace homeinv::data::journal_format
