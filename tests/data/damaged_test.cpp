// Damaged and foreign files: each gives the error its check names, none crashes or hangs.  And the lock:
// one program at a time owns a folder's files.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "data/check.h"
#include "data/datafile.h"
#include "data/keyfile.h"
#include "helpers.h"

namespace homeinv::data::test {
namespace {

// A folder of 10 items, slots 2 and 4 then deleted (chain 4 -> 2): the leaves 4 (items 1, 10, 3), 1 (5 to 7)
// and 2 (8, 9) under root 3.
void make_files(const std::filesystem::path& dir) {
    // The Database is local, so it is gone before a caller reads or patches the files. The keys
    // are text: "item 10" sorts between "item 1" and "item 2", which is why the first leaf holds
    // items 1, 10 and 3 once item 2 is deleted.
    Database db(options_in(dir));
    db.CREATE(FileId::ITEM);
    for (int i = 1; i <= 10; ++i) add_item(db, "Room", "item " + std::to_string(i));
    // DELETE takes no record number and acts on the record the GET before it made current. A
    // deleted slot goes to the head of the free chain, so deleting 2 and then 4 leaves 4 as the
    // head with a link to 2; the patches and expected messages below depend on this order.
    for (int n : {2, 4}) {
        db.GET(FileId::ITEM, n);
        db.DELETE(FileId::ITEM);
    }
}

using Patch = std::function<void(DataFileBytes& dat, KeyFileBytes& k01)>;

// One shape for both ways a call can fail: a code left in the Database, or a FatalError thrown.
// The text is held here because the Database and its folder no longer exist when the caller
// compares it.
struct Outcome {
    int code;  // the returned code, or the fatal error's
    bool fatal;
    std::string message;
};

// The files of make_files in the folder, their bytes patched.
void make_patched(const std::filesystem::path& dir, const Patch& patch) {
    make_files(dir);
    Bytes dat = file_bytes(dir / "ITEM.DAT");
    Bytes k01 = file_bytes(dir / "ITEM.K01");
    // The views work on dat and k01 themselves, so a patch that sets a field or resizes the bytes
    // changes what is written back below. A patch can therefore shorten a file as well as alter
    // it.
    DataFileBytes dat_view(dat);
    KeyFileBytes k01_view(k01);
    patch(dat_view, k01_view);
    write_bytes(dir / "ITEM.DAT", dat);
    write_bytes(dir / "ITEM.K01", k01);
}

// Runs OPEN on freshly patched files and turns either kind of failure into an Outcome. The
// optional second function is for damage that OPEN accepts and a later read meets; it runs when
// OPEN leaves code 0, so a refusal by OPEN is reported as it stands and not overwritten by later
// calls.
Outcome open_patched(const Patch& patch, const std::function<void(Database&)>& then = {}) {
    TempDir dir;
    make_patched(dir.path(), patch);
    // Declared after the TempDir, so it is destroyed first and lets go of the files before the
    // folder goes.
    Database db(options_in(dir.path()));
    try {
        db.OPEN(FileId::ITEM);
        if (db.ERROR_CODE() == 0 && then) then(db);
        return {db.ERROR_CODE(), false, db.ERROR_TEXT()};
    } catch (const FatalError& e) {
        // A fatal error must also name the file it concerns. The path is cut to its last part
        // because the temporary folder differs from run to run.
        std::string name = std::filesystem::path(e.file()).filename().string();
        EXPECT_TRUE(name == "ITEM.DAT" || name == "ITEM.K01") << e.file();
        return {e.code(), true, e.message()};
    }
}

// Reads in key order forwards and then backwards, so that damage to right links and to left links
// is both met. A loop such as leaf 2 naming itself as its left neighbour shows up in the backward
// pass, as leaf 2 is the last leaf and its right link is intact.
void walk_all(Database& db) {
    walk(db, FileId::ITEM, true);
    walk(db, FileId::ITEM, false);
}

// The patches move one value just off what make_files wrote: a slot is 81 bytes, so 82 is refused;
// the key is 60 bytes and its entry 64, so 61 and 65 are. Cutting the data file to 50 bytes breaks
// the 85-byte header, while 150 keeps the header and cuts the descriptors, which end at 224; hence
// the two different codes.
TEST(Damaged, EachFaultGivesItsError) {
    struct Case {
        const char* name;
        Patch patch;
        int code;
        // True when the error is thrown as a FatalError, false when the call returns and leaves
        // the code in the Database. The same code can come either way: 38 is returned for a key
        // file of 20 bytes but thrown for a root out of range.
        bool fatal;
        const char* message_start;
        // Left empty for faults that OPEN itself must find; such a case ends after OPEN.
        std::function<void(Database&)> then = {};
    } cases[] = {
        {"wrong signature", [](auto& d, auto&) { d.header.signature = 0x3358; }, 36, true,
         "INVALID DATA FILE"},
        {"short header", [](auto& d, auto&) { d.bytes.resize(50); }, 36, true, "INVALID DATA FILE"},
        {"other record length", [](auto& d, auto&) { d.header.slot_length = 82; }, 47, true,
         "INVALID RECORD DECLARATION"},
        {"enciphered", [](auto& d, auto&) { d.header.attributes |= ATTR_ENCRYPTED; }, 47, true,
         "INVALID RECORD DECLARATION"},
        {"foreign kind", [](auto& d, auto&) { d.header.attributes |= ATTR_FOREIGN; }, 27, false,
         "DATA FILE DOES NOT MATCH PROGRAM"},
        {"busy in another program", [](auto& d, auto&) { d.header.busy = 1; }, 32, false, "FILE IN USE"},
        {"key declaration", [](auto& d, auto&) { d.key_descriptor(0).key_length = 61; }, 42, true,
         "INVALID KEY DECLARATION"},
        {"descriptors cut short", [](auto& d, auto&) { d.bytes.resize(150); }, 47, true, "INVALID RECORD"},
        {"slots past the end", [](auto& d, auto&) { d.header.slots_in_use = 1000; }, 36, true,
         "INVALID DATA FILE"},
        {"free chain head past the end", [](auto& d, auto&) { d.header.free_head = 99; }, 36, true,
         "INVALID DATA FILE"},
        {"key file shorter than 35 bytes", [](auto&, auto& k) { k.bytes.resize(20); }, 38, false,
         "INVALID KEY FILE"},
        {"entry length", [](auto&, auto& k) { k.header.entry_length = 65; }, 27, false,
         "DATA FILE DOES NOT MATCH"},
        {"key attributes", [](auto&, auto& k) { k.header.attributes = 0x10; }, 42, true,
         "INVALID KEY DECLARATION"},
        {"root out of range", [](auto&, auto& k) { k.header.root = 99; }, 38, true, "INVALID KEY FILE"},
        {"nodes past the end", [](auto&, auto& k) { k.header.nodes = 50; }, 38, true, "INVALID KEY FILE"},
        {"entry count past the maximum", [](auto&, auto& k) { k.node(3).count = 200; }, 38, true,
         "INVALID KEY FILE"},
        {"child node out of range", [](auto&, auto& k) { k.node(3).number(0) = 77; }, 38, true,
         "ERROR IN GETNODE", walk_all},
        {"looping sibling chain", [](auto&, auto& k) { k.node(1).right = 1; }, 38, true, "INVALID KEY FILE",
         walk_all},
        {"looping left links", [](auto&, auto& k) { k.node(2).left = 2; }, 38, true, "INVALID KEY FILE",
         walk_all},
        // Reading in key order meets damage the opening checks cannot see.  The leaves run 4 -> 1 -> 2,
        // the first entry is for record 1 (in leaf 4), the last for record 9 (in leaf 2).
        {"a leaf's entries not counted", [](auto&, auto& k) { k.node(4).count = 0; }, 38, true,
         "INVALID KEY FILE (THE LEAVES END BEFORE THE FIRST ENTRY)", walk_all},
        {"the last leaf's entries not counted", [](auto&, auto& k) { k.node(2).count = 0; }, 38, true,
         "INVALID KEY FILE (THE LEAVES END BEFORE THE LAST ENTRY)", walk_all},
        {"the leaf chain cut", [](auto&, auto& k) { k.node(1).right = 0; }, 38, true,
         "INVALID KEY FILE (THE LEAVES END BEFORE THE LAST ENTRY)", walk_all},
        {"no leaf entry counted at all",
         [](auto&, auto& k) {
             // With the three leaves emptied there is no first or last entry to stop short of, so
             // the message differs from the two cases above. It compares the leaves with the
             // header's count, which is still 8: ten items less the two deleted.
             for (std::uint32_t leaf : {4, 1, 2}) k.node(leaf).count = 0;
         },
         38, true, "INVALID KEY FILE (NO ENTRY IN THE LEAVES, 8 IN THE HEADER)", walk_all},
        {"an entry naming a deleted slot", [](auto&, auto& k) { k.node(4).number(1) = 2; }, 38, true,
         "INVALID KEY FILE (ENTRY FOR RECORD 2 NAMES NO RECORD)", walk_all},
        {"an entry naming no slot", [](auto&, auto& k) { k.node(4).number(1) = 11; }, 38, true,
         "INVALID KEY FILE (ENTRY FOR RECORD 11 NAMES NO RECORD)", walk_all},
        {"an entry naming another record", [](auto&, auto& k) { k.node(4).number(0) = 10; }, 38, true,
         "INVALID KEY FILE (ENTRY FOR RECORD 10 DOES NOT MATCH THE RECORD)", walk_all},
        {"the same in a look-up by value", [](auto&, auto& k) { k.node(4).number(0) = 2; }, 38, true,
         "INVALID KEY FILE (ENTRY FOR RECORD 2 NAMES NO RECORD)",
         [](Database& db) {
             // The look-up reads its key from the record's fields, so they are cleared and set
             // before the GET. "Room" and "item 1" lead to the first entry of leaf 4, whose record
             // number the patch has changed from 1 to the deleted slot 2.
             db.CLEAR(FileId::ITEM);
             set_item(db, "Room", "item 1");
             db.GET(ItemRecord::ITEM_KEY);
         }},
    };
    for (const Case& c : cases) {
        Outcome got = open_patched(c.patch, c.then);
        EXPECT_EQ(got.code, c.code) << c.name << ": " << got.message;
        EXPECT_EQ(got.fatal, c.fatal) << c.name;
        // A match at position 0 means the message begins with the expected text, so a case may
        // give a shortened form: "INVALID RECORD" accepts "INVALID RECORD DECLARATION".
        EXPECT_EQ(got.message.rfind(c.message_start, 0), 0u) << c.name << ": " << got.message;
    }
}

// Every byte of the data file's header and descriptors and of the key file's header, each changed three
// ways: whenever OPEN refuses the files or stops on them, the check says so, first, in OPEN's words; and
// it never says so of files that OPEN takes.
TEST(Damaged, TheCheckNamesWhatOpenRefusesInOpensOrder) {
    TempDir clean;
    make_files(clean.path());
    const Bytes dat = file_bytes(clean / "ITEM.DAT");
    const Bytes k01 = file_bytes(clean / "ITEM.K01");
    // The view wants bytes it could change, hence the cast, but this reads one field and nothing
    // more. Writing through it would be undefined, since dat is a const object. The offset is 224,
    // so with the 35 bytes of the key header the loops cover 259 places, or 777 patched pairs of
    // files.
    const std::size_t descriptors_end = DataFileBytes(const_cast<Bytes&>(dat)).header.first_slot_offset;
    struct Place {
        const char* file;
        std::size_t at;
    };
    std::vector<Place> places;
    for (std::size_t at = 0; at < descriptors_end; ++at) places.push_back({"ITEM.DAT", at});
    for (std::size_t at = 0; at < khdr::kSize; ++at) places.push_back({"ITEM.K01", at});
    int refused = 0, taken = 0;
    for (const Place& p : places) {
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(p.file) + " byte " + std::to_string(p.at) + " way " +
                         std::to_string(way));
            TempDir dir;
            Bytes d = dat, k = k01;
            std::uint8_t& b = (p.file == std::string("ITEM.DAT") ? d : k)[p.at];
            // Flips the lowest bit, flips the highest bit, or sets the whole byte: 0x51 becomes
            // 0x50, 0xD1 or 0xFF. Small changes test the limits of a value, large ones its sign
            // and range. A byte already 0xFF is left as it was by the third way.
            b = way == 0 ? b ^ 0x01 : way == 1 ? b ^ 0x80 : 0xFF;
            write_bytes(dir / "ITEM.DAT", d);
            write_bytes(dir / "ITEM.K01", k);
            // Taken before OPEN touches the folder, so the check judges the bytes exactly as they
            // were written above.
            const CheckReport report = check_report(dir.path(), FileId::ITEM);
            std::string said;  // the check's first line about the opening
            // Data faults come before key faults, and the first matching line is kept, so a check
            // that found the right faults in another order than OPEN would fail here. Lines
            // without either phrase are passed over: they report damage without claiming that OPEN
            // stops.
            for (const auto* lines : {&report.data_faults, &report.key_faults}) {
                for (const std::string& line : *lines) {
                    if (said.empty() &&
                        (line.find(": the program stops with ") != std::string::npos ||
                         line.find(": the program refuses the file with ") != std::string::npos))
                        said = line;
                }
            }
            Database db(options_in(dir.path()));
            std::string opened;
            try {
                db.OPEN(FileId::ITEM);
                if (db.ERROR_CODE() != 0) opened = "the program refuses the file with " + db.ERROR_TEXT();
            } catch (const FatalError& e) {
                opened = "the program stops with " + e.message();
            }
            if (opened.empty()) {
                ++taken;
                // This asks that the check claim no refusal, not that it find no fault. A changed
                // counter, for instance, may be reported while OPEN still takes the file.
                EXPECT_EQ(said, "");
            } else {
                ++refused;
                EXPECT_NE(said.find(opened), std::string::npos) << said << "\nbut OPEN: " << opened;
            }
        }
    }
    // Guards against a sweep that proves nothing, as it would if nearly all the changed files fell
    // on one side and the other branch hardly ran.
    EXPECT_GT(refused, 100);
    EXPECT_GT(taken, 100);
}

// What the format does not allow but the program takes: a warning each, and no fault.
TEST(Damaged, TheCheckWarnsOfWhatTheFormatForbidsButTheProgramTakes) {
    struct Case {
        const char* name;
        Patch patch;
        // The whole text of the one warning expected, numbers included. An attribute word of
        // 0x00A0 with 0x0100 added reads 0x01A0, and slot 5, in use with status 0x01, becomes
        // 0x03.
        const char* line;
    } cases[] = {
        {"bytes after the last slot", [](auto& d, auto&) { d.bytes.resize(d.bytes.size() + 30, 0x55); },
         "ITEM.DAT: warning: file: 30 bytes after the last slot in use"},
        {"a field descriptor's name", [](auto& d, auto&) { d.bytes[dhdr::kSize + fdesc::kName + 4] = 'X'; },
         "ITEM.DAT: warning: descriptors: field descriptor 1 (ITE:ROOM) differs from the declaration"},
        {"the file prefix", [](auto& d, auto&) { d.bytes[dhdr::kPrefix] = 'X'; },
         "ITEM.DAT: warning: header: file prefix differs from the declaration"},
        {"an undefined attribute bit", [](auto& d, auto&) { d.header.attributes |= 0x0100; },
         "ITEM.DAT: warning: header: attribute word 0x01A0 has bits the format does not define"},
        {"an undefined status bit", [](auto& d, auto&) { d.slot(5).status |= 0x02; },
         "ITEM.DAT: warning: slot 5: status 0x03 has bits the format does not define"},
        {"bytes in block 0 after the key header", [](auto&, auto& k) { k.bytes[200] = 1; },
         "ITEM.K01: warning: block 0: bytes after the header are not zero"},
        {"a key attribute bit the program ignores", [](auto&, auto& k) { k.header.attributes |= 0x01; },
         "ITEM.K01: warning: header: key attributes 0x31, not 0x30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_patched(dir.path(), c.patch);
        const CheckReport report = check_report(dir.path(), FileId::ITEM);
        EXPECT_TRUE(report.sound()) << ::testing::PrintToString(report.data_faults)
                                    << ::testing::PrintToString(report.key_faults);
        // Comparing whole lists means a second warning fails the case as surely as a missing one.
        EXPECT_EQ(report.warnings, std::vector<std::string>{c.line});
        Database db(options_in(dir.path()));
        db.OPEN(FileId::ITEM);
        EXPECT_EQ(db.ERROR_CODE(), 0);
        // OPEN returning 0 is not enough: the eight remaining records must still be readable
        // through the key.
        EXPECT_EQ(walk(db, FileId::ITEM, true).size(), 8u);
    }
}

// The header's counters and the free chain against the slots (deleted 2 and 4, the chain 4 -> 2): each
// disagreement is named, and nothing else, and the repair mends it.
TEST(Damaged, TheCheckNamesEachCounterAndFreeChainFault) {
    struct Case {
        const char* name;
        Patch patch;
        // Complete and in order, since the list is compared whole. With the link of slot 4
        // cleared, the chain is 4 alone and slot 2 is left out; with the head cleared, neither
        // slot is reached and both are named, in slot order.
        std::vector<std::string> faults;
    } cases[] = {
        {"the deleted count",
         [](auto& d, auto&) { d.header.deleted = 1; },
         {"ITEM.DAT: header: deleted count 1, the slots hold 2"}},
        {"the first active slot",
         [](auto& d, auto&) { d.header.first_active = 3; },
         {"ITEM.DAT: header: first active slot 3, should be 1"}},
        {"the last active slot",
         [](auto& d, auto&) { d.header.last_active = 9; },
         {"ITEM.DAT: header: last active slot 9, should be 10"}},
        {"a deleted slot cut off the chain",
         [](auto& d, auto&) { d.slot(4).link = 0; },
         {"ITEM.DAT: slot 2: deleted but not on the free chain"}},
        {"no chain at all",
         [](auto& d, auto&) { d.header.free_head = 0; },
         {"ITEM.DAT: slot 2: deleted but not on the free chain",
          "ITEM.DAT: slot 4: deleted but not on the free chain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_patched(dir.path(), c.patch);
        const CheckReport report = check_report(dir.path(), FileId::ITEM);
        EXPECT_EQ(report.data_faults, c.faults);
        EXPECT_TRUE(report.key_faults.empty()) << ::testing::PrintToString(report.key_faults);
        EXPECT_TRUE(report.data_mendable);
        // The repair runs on the same patched folder, and the check after it must come back empty.
        // ASSERT ends the whole test here, as checking files that a failed repair left behind
        // would tell nothing.
        ASSERT_EQ(repair_files(dir.path(), FileId::ITEM).code, 0);
        EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
    }
}

// A looping free chain and a looping sibling chain are named by the check, and ADD still works.
TEST(Damaged, CheckNamesLoopsAndRepairMends) {
    TempDir dir;
    make_files(dir.path());
    Bytes dat = file_bytes(dir / "ITEM.DAT");
    DataFileBytes(dat).slot(2).link = 4;  // slot 2 links back to slot 4: 4 -> 2 -> 4
    write_bytes(dir / "ITEM.DAT", dat);
    Bytes k01 = file_bytes(dir / "ITEM.K01");
    KeyFileBytes(k01).node(2).right = 2;  // leaf 2 is its own right sibling
    write_bytes(dir / "ITEM.K01", k01);
    auto faults = check_files(dir.path(), FileId::ITEM);
    // Looks for a part of a line, because these two kinds of damage may bring further faults with
    // them; the test asks that these two be among them.
    auto has = [&](const std::string& text) {
        return std::any_of(faults.begin(), faults.end(),
                           [&](const std::string& f) { return f.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("ITEM.DAT: free chain, slot 4: the chain loops")) << faults.size();
    EXPECT_TRUE(has("ITEM.K01: node 2: right link 2, should be 0"));
    ASSERT_EQ(repair_files(dir.path(), FileId::ITEM).code, 0);
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
    Database db(options_in(dir.path()));
    db.OPEN(FileId::ITEM);
    // The slot numbers show that the repair built the free chain anew: it now runs 2 -> 4, where
    // make_files left 4 -> 2. Both additions reuse deleted slots, which brings the walk to 10
    // records.
    EXPECT_EQ(add_item(db, "Room", "again"), 2);
    EXPECT_EQ(add_item(db, "Room", "and again"), 4);
    EXPECT_EQ(walk(db, FileId::ITEM, true).size(), 10u);
}

TEST(Damaged, CheckNamesMissingAndStrayEntries) {
    TempDir dir;
    make_files(dir.path());
    Bytes dat = file_bytes(dir / "ITEM.DAT");
    // Turns "item 3" into "Xtem 3" in the record and leaves the key file alone, so the entry still
    // carries the old text.
    dat[DataFileBytes(dat).slot(3).record() + offsetof(ItemRecord, ITEM)] = 'X';  // behind the key's back
    write_bytes(dir / "ITEM.DAT", dat);
    auto faults = check_files(dir.path(), FileId::ITEM);
    ASSERT_EQ(faults.size(), 2u) << faults.front();  // its entry matches nothing; the record has none
    EXPECT_NE(std::find(faults.begin(), faults.end(), "ITEM.K01: record 3: has no key entry"), faults.end());
}

// A file whose size cannot be taken is named with the error and checked no further, rather than judged
// as a file of no bytes.
TEST(Damaged, CheckNamesAFileWhoseSizeCannotBeRead) {
    TempDir dir;
    make_files(dir.path());
    for (const std::string name : {"ITEM.DAT", "ITEM.K01"}) {
        FaultFs fs;
        // Fails the size call for one named file with EIO, which the expected line shows as READ
        // FAULT. The list must hold that line alone, so the file that was not named adds no fault
        // of its own.
        fs.arm({.op = FaultFs::Op::Size, .error = EIO, .file = name});
        EXPECT_EQ(check_files(dir.path(), FileId::ITEM, &fs),
                  std::vector<std::string>{name + ": file: size cannot be read: READ FAULT"});
        // Shows that the armed fault was really met, and so that the line above came from it.
        EXPECT_TRUE(fs.tripped()) << name;
    }
    EXPECT_TRUE(check_files(dir.path(), FileId::ITEM).empty());
}

TEST(Lock, SecondProgramGetsFileInUseAndWritesNothing) {
    TempDir dir;
    // Must stay open through the whole test: its hold on the files is what the second program runs
    // into.
    Database first(options_in(dir.path()));
    first.CREATE(FileId::ITEM);
    add_item(first, "Room", "kept");
    auto before = file_bytes(dir / "ITEM.DAT");
    auto key_before = file_bytes(dir / "ITEM.K01");
    Database second(options_in(dir.path()));
    second.OPEN(FileId::ITEM);
    EXPECT_EQ(second.ERROR_CODE(), 32);
    EXPECT_EQ(second.ERROR_TEXT(), "FILE IN USE BY ANOTHER PROGRAM");
    EXPECT_FALSE(second.is_open(FileId::ITEM));
    // CREATE is tried as well as OPEN because it would replace the files. The bytes taken after
    // the record was added are compared afterwards, so the refusal must come before anything is
    // written.
    second.CREATE(FileId::ITEM);
    EXPECT_EQ(second.ERROR_CODE(), 32);
    EXPECT_EQ(file_bytes(dir / "ITEM.DAT"), before);
    EXPECT_EQ(file_bytes(dir / "ITEM.K01"), key_before);
    // A reader takes no lock and sees the files.
    DatabaseOptions ro = options_in(dir.path());
    ro.read_only = true;
    Database reader(ro);
    reader.OPEN(FileId::ITEM);
    EXPECT_EQ(reader.ERROR_CODE(), 0);
    EXPECT_EQ(walk(reader, FileId::ITEM, true), (std::vector<std::int64_t>{1}));
    // Reading works beside the first program, but a change through the read-only Database gives 67
    // and leaves the data file as it was.
    reader.ADD(FileId::ITEM);
    EXPECT_EQ(reader.ERROR_CODE(), 67);
    EXPECT_EQ(file_bytes(dir / "ITEM.DAT"), before);
}

TEST(ErrorTexts, PlatformList) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, ""},
                 {2, "FILE NOT FOUND"},
                 {3, "PATH NOT FOUND"},
                 {4, "TOO MANY OPEN FILES"},
                 {5, "ACCESS DENIED"},
                 {27, "DATA FILE DOES NOT MATCH PROGRAM"},
                 {33, "RECORD NOT AVAILABLE"},
                 {35, "RECORD NOT FOUND"},
                 {36, "INVALID DATA FILE"},
                 {38, "INVALID KEY FILE"},
                 {40, "CREATES DUPLICATE KEY"},
                 {42, "INVALID KEY DECLARATION"},
                 {45, "INVALID FILENAME"},
                 {46, "KEY FILE MUST BE REBUILT"},
                 {47, "INVALID RECORD DECLARATION"},
                 {51, "FILE ALREADY OPEN"},
                 {54, "NO CREATE ATTRIBUTE"},
                 {63, "EXCLUSIVE ACCESS REQUIRED"},
                 {67, "FILE OPENED READ-ONLY"}};
    for (const Case& c : cases) EXPECT_EQ(error_text(c.code), c.text) << c.code;
    // System errors are turned into the same codes as the table above, so a missing file gives 2
    // whether or not the platform's own number for it is 2. The kind of operation is passed along
    // with the error.
    EXPECT_EQ(code_from_errno(ENOENT, IoKind::Open), 2);
    EXPECT_EQ(code_from_errno(ENOSPC, IoKind::Write), err::kDiskFull);
    EXPECT_EQ(code_from_errno(EACCES, IoKind::Open), 5);
}

}  // namespace
}  // namespace homeinv::data::test
