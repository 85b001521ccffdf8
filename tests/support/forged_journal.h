// A journal as another program could write one: the journal's bytes with checksums that check out,
// naming what it likes.  The format is written out here on purpose, apart from the program's own code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace homeinv::test {

// Holds file names with lengths and a list of page images, and turns them into one byte string: a
// header with its checksum, then one record per page with a checksum of its own. A test fills
// files and pages, then calls bytes(), which doesn't check one list against the other. Numbers are
// written low byte first.
struct ForgedJournal {
    static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
    struct Page {
        std::uint8_t file;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::vector<Page> pages;

    static void u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // FNV-1a with the salt xored into the starting value, so the same bytes under another salt
    // give another sum.
    static std::uint64_t sum(std::uint64_t salt, const std::uint8_t* p, std::size_t n) {
        std::uint64_t h = 0xcbf29ce484222325ull ^ salt;
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
        return h;
    }
    std::vector<std::uint8_t> bytes() const {
        const std::uint64_t salt = 42;
        std::vector<std::uint8_t> out = {'H', 'I', 'J', 'R', 'N', 'L', '0', '2'};
        u64(out, salt);
        out.push_back(6);
        for (char c : std::string("import")) out.push_back(static_cast<std::uint8_t>(c));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(files.size() >> (8 * i)));
        for (const auto& [name, length] : files) {
            out.push_back(static_cast<std::uint8_t>(name.size()));
            out.push_back(0);
            out.insert(out.end(), name.begin(), name.end());
            u64(out, length);
        }
        // The sum is taken before u64 appends it, so it covers just what precedes it: with no
        // files, 8 + 8 + 1 + 6 + 4 = 27 bytes.
        u64(out, sum(salt, out.data(), out.size()));
        for (const Page& p : pages) {
            const std::size_t start = out.size();
            out.push_back(p.file);
            u64(out, p.offset);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(p.bytes.size() >> (8 * i)));
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            // Covers this record alone, from its file number on: 1 + 8 + 4 + 512 = 525 bytes for a
            // 512-byte page.
            u64(out, sum(salt, &out[start], out.size() - start));
        }
        return out;
    }
};

}  // namespace homeinv::test
