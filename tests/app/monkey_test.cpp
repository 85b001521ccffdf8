// The whole program under random keys: thousands of keystrokes from a fixed seed through the menu, both
// lists, both forms, the look-up, printing and help, on real files.  Whatever happens, the program never
// fails (no fatal error, no sanitizer report) and both files and their keys stay sound.  The seed is
// printed; HOMEINV_SEED replays a run.
//
// The same keys over damaged key files: every run ends, either as on sound files or with the fatal
// INVALID KEY FILE, never in a loop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "app/app_harness.h"
#include "data/check.h"
#include "platform/printing/printer.h"
#include "support/file_bytes.h"

namespace homeinv::test {
namespace {

keys::Key random_key(std::mt19937& rng) {
    // Mostly the keys the screens act on; typing often enough to fill fields; leaving rarely, so that the
    // run gets deep into the screens.
    static const keys::Key moves[] = {keys::Up,        keys::Down,       keys::PgUp,
                                      keys::PgDn,      keys::CtrlPgUp,   keys::CtrlPgDn,
                                      keys::Home,      keys::End,        keys::Left,
                                      keys::Right,     keys::Tab,        keys::ShiftTab,
                                      keys::Backspace, keys::Del,        keys::Ins,
                                      keys::CtrlHome,  keys::CtrlEnd,    keys::CtrlLeft,
                                      keys::CtrlRight, keys::KeypadStar, keys::CtrlBackslash,
                                      keys::F1,        keys::F(2)};
    std::uniform_int_distribution<int> kind(0, 99);
    const int k = kind(rng);
    if (k < 30) return static_cast<keys::Key>("abcdKITCHENden 0123456789-+,"[rng() % 28]);
    if (k < 50) return keys::Enter;
    if (k < 53) return keys::Esc;
    if (k < 55) return keys::CtrlEnter;
    if (k < 56) return keys::CtrlEsc;
    if (k < 58) return rng() % 2 ? keys::F9 : keys::F10;
    return moves[rng() % (sizeof moves / sizeof moves[0])];
}

unsigned seed_from_environment(unsigned fixed) {
    if (const char* s = std::getenv("HOMEINV_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return fixed;
}

TEST(Monkey, RandomKeysNeverBreakTheProgramOrItsFiles) {
    const unsigned seed = seed_from_environment(20261231);
    std::printf("monkey seed %u (set HOMEINV_SEED to replay)\n", seed);
    std::mt19937 rng(seed);

    TempDir folder;
    std::string error;
    auto printer = make_printer("FILE:" + (folder / "printed.prn").string(), &error);
    ASSERT_TRUE(printer) << error;

    int keys_typed = 0, runs = 0;
    while (keys_typed < 6000) {
        AppHarness h(folder.path());
        h.app.printer = printer.get();
        const int batch = 1500;
        for (int i = 0; i < batch; ++i) h.console.type(random_key(rng));
        if (rng() % 4 == 0) h.console.type_break();
        ++runs;
        try {
            h.app.CONTENTS();
        } catch (const ScriptExhausted&) {
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        keys_typed += h.console.keys_read() + 1;
        if (HasFailure()) break;
    }
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        EXPECT_EQ(data::check_files(folder.path(), f), std::vector<std::string>{}) << "seed " << seed;
    }
    AppHarness h(folder.path());
    h.open_files();
    int items = 0, rooms = 0;
    for (h.db.SET(data::ItemRecord::ITEM_KEY); !h.db.EOF_(data::FileId::ITEM); ++items)
        h.db.NEXT(data::FileId::ITEM);
    for (h.db.SET(data::LocationRecord::ROOM_KEY); !h.db.EOF_(data::FileId::LOCATION); ++rooms)
        h.db.NEXT(data::FileId::LOCATION);
    std::printf("%d keys over %d runs: %d items and %d rooms left\n", keys_typed, runs, items, rooms);
}

// Ends the test program when a run takes far longer than any run can: a loop that reads no key would
// otherwise hold the test until ctest's timeout, without the seed that replays it.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : what_(std::move(what)), thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s: still running after %lld s, a loop\n", what_.c_str(),
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

  private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// One kind of damage to a key file's bytes, chosen and aimed by the generator.
void damage_key(Bytes& bytes, std::mt19937& rng, std::uint32_t slots) {
    KeyFileBytes key(bytes);
    const std::uint32_t nodes = static_cast<std::uint32_t>(bytes.size() / data::kBlockSize) - 1;
    auto any_node = [&] { return 1 + static_cast<std::uint32_t>(rng() % nodes); };
    auto small = [&](std::uint32_t most) { return static_cast<std::uint32_t>(rng() % (most + 1)); };
    const std::uint8_t max = key.header.max_entries;
    NodeFields n = key.node(any_node());
    const int count = std::min<int>(n.count, max);
    const int entry = count > 0 ? static_cast<int>(rng() % static_cast<unsigned>(count)) : 0;
    switch (rng() % 12) {
        case 0:  // the entries are still there; nothing counts them
            n.count = 0;
            break;
        case 1:
            n.count = static_cast<std::uint8_t>(small(max));
            break;
        case 2:
            n.right = small(nodes);
            break;
        case 3:
            n.left = small(nodes);
            break;
        case 4:
            n.parent = small(nodes);
            break;
        case 5:
            n.number(entry) = rng() % 2 ? small(slots + 1) : small(nodes);
            break;
        case 6:
            bytes.at(n.key_at(entry) + rng() % (key.header.entry_length - 4u)) ^= 0x20;
            break;
        case 7:
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(n.at), data::kBlockSize, 0);
            break;
        case 8: {  // a node's bytes where another's should be
            NodeFields other = key.node(any_node());
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(other.at), data::kBlockSize,
                        bytes.begin() + static_cast<std::ptrdiff_t>(n.at));
            break;
        }
        case 9: {  // a header field, to a number near the right one
            switch (rng() % 7) {
                case 0:
                    key.header.root = any_node();
                    break;
                case 1:
                    key.header.entries = small(slots + 2);
                    break;
                case 2:
                    key.header.last_leaf = any_node();
                    break;
                case 3:
                    key.header.first_record = small(slots + 1);
                    break;
                case 4:
                    key.header.last_record = small(slots + 1);
                    break;
                case 5:
                    key.header.depth = static_cast<std::uint16_t>(1 + small(4));
                    break;
                default:
                    key.header.nodes = any_node();
                    break;
            }
            break;
        }
        default:  // a few bytes anywhere in the nodes
            for (int i = 0, k = 1 + static_cast<int>(rng() % 4); i < k; ++i)
                bytes.at(data::kBlockSize + rng() % (bytes.size() - data::kBlockSize)) ^=
                    static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
    }
}

// Keys that go into the lists and forms more often than the plain monkey's: from the menu, Enter on its
// first two choices.
keys::Key browsing_key(std::mt19937& rng) {
    switch (rng() % 10) {
        case 0:
            return keys::Down;
        case 1:
            return keys::Enter;
        default:
            return random_key(rng);
    }
}

TEST(Monkey, DamagedKeyFilesEndInTheFatalErrorNeverInALoop) {
    const unsigned seed = seed_from_environment(20260115);
    std::printf("damaged-keys monkey seed %u (set HOMEINV_SEED to replay)\n", seed);

    // Enough records for trees of three levels (items) and two (rooms), and a deleted slot in each file.
    TempDir pristine;
    {
        AppHarness h(pristine.path());
        for (int i = 0; i < 60; ++i)
            h.add_item(
                {"ROOM " + std::to_string(i % 5), "ITEM " + std::to_string(i), i, "S" + std::to_string(i)});
        for (int i = 0; i < 25; ++i) h.add_room("ROOM " + std::to_string(i));
        for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
            h.db.GET(f, 7);
            h.db.DELETE(f);
        }
    }
    const Bytes files[] = {file_bytes(pristine / "ITEM.DAT"), file_bytes(pristine / "ITEM.K01"),
                           file_bytes(pristine / "LOCATION.DAT"), file_bytes(pristine / "LOCATION.K01")};
    const char* names[] = {"ITEM.DAT", "ITEM.K01", "LOCATION.DAT", "LOCATION.K01"};

    int fatal = 0, normal = 0;
    for (int run = 0; run < 400; ++run) {
        const unsigned run_seed = seed + static_cast<unsigned>(run);
        std::mt19937 rng(run_seed);
        TempDir folder;
        for (int i = 0; i < 4; ++i) {
            Bytes b = files[i];
            if (i % 2 == 1 && (rng() % 2 == 0 || i == 3)) {
                const std::uint32_t slots = i == 1 ? 60 : 25;
                for (int d = 0, k = 1 + static_cast<int>(rng() % 2); d < k; ++d) damage_key(b, rng, slots);
            }
            write_bytes(folder / names[i], b);
        }
        const std::string replay = "run " + std::to_string(run) + " (HOMEINV_SEED=" + std::to_string(seed) +
                                   ", files damaged from seed " + std::to_string(run_seed) + ")";
        Watchdog watchdog(std::chrono::seconds(10), replay);
        AppHarness h(folder.path());
        std::string error;
        auto printer = make_printer("FILE:" + (folder / "printed.prn").string(), &error);
        ASSERT_TRUE(printer) << error;
        h.app.printer = printer.get();
        if (rng() % 2) h.console.type(keys::Down);  // the room list, else the item list
        h.console.type(keys::Enter);
        for (int i = 0; i < 300; ++i) h.console.type(browsing_key(rng));
        try {
            h.app.CONTENTS();
            ++normal;
        } catch (const ScriptExhausted&) {
            ++normal;
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 0) << replay;
            ++normal;
        } catch (const data::FatalError& e) {
            // INVALID KEY FILE; or, from a change whose entry is not where the key says, the fatal
            // UNABLE TO DELETE KEY with its own code.
            const bool missing_entry =
                e.code() == data::err::kKeyFileMustBeRebuilt && e.message() == "UNABLE TO DELETE KEY";
            EXPECT_TRUE(e.code() == data::err::kInvalidKeyFile || missing_entry)
                << replay << ": error " << e.code() << " " << e.message();
            ++fatal;
        }
        if (HasFailure()) break;
    }
    std::printf("%d runs ended as on sound files, %d with the fatal error\n", normal, fatal);
}

}  // namespace
}  // namespace homeinv::test
