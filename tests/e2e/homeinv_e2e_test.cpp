// The real program in a real terminal: tmux at 80x25, keys typed, the screen read back; and its options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/key_decoder.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace homeinv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(HOMEINV_BINARY_DIR) + "/homeinv";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program in `dir` with no terminal, to its end; its standard output and error are kept elsewhere.
// `env` is put before the command ("TERM=dumb").
Outcome run_program(const std::vector<std::string>& args, const fs::path& dir = fs::current_path(),
                    const std::string& env = "") {
    TempDir logs;
    std::string cmd = "cd '" + dir.string() + "' && " + env + " " + kBinary;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " </dev/null >'" + (logs / "out").string() + "' 2>'" + (logs / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(logs / "out");
    o.err = read_file(logs / "err");
    return o;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs a companion command to its end; returns its exit code.
int run_command(const std::vector<std::string>& args) {
    return run_program(args).code;
}

std::string item_csv(int count) {
    std::string csv = "room,item,value,serial_number\r\n";
    char line[80];
    for (int n = 1; n <= count; ++n) {
        std::snprintf(line, sizeof line, "Room,Item %02d,%d,SN%02d\r\n", n, n * 100, n);
        csv += line;
    }
    return csv;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    TmuxOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
        TmuxOptions o;
        o.command = {kBinary};
        o.cwd = dir.path();
        o.env = std::move(env);
        o.unset_env = {"HOMEINV_PRINTER", "NO_COLOR"};
        return o;
    }
    // Esc is told from a key sequence by a short wait: give it time before the next key.
    static void escape(TmuxSession& t) {
        t.send_key("Escape");
        std::this_thread::sleep_for(150ms);
    }
    TempDir dir;
};

TEST_F(EndToEnd, FirstStartShowsTheMenuAndEscEndsWithTheTerminalRestored) {
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU")) << t.screen();
    auto rows = t.screen_rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(
        rows[1], std::string(9, ' ') + "╔" + [] {
            std::string s;
            for (int i = 0; i < 59; ++i) s += "═";
            return s;
        }() + "╗");
    // Column 30, after 9 blanks, the frame's three-byte character at column 10 and 19 blanks.
    EXPECT_EQ(rows[5].find("DISPLAY HOME INVENTORY"), 31u);
    // The highlight is the reverse of the menu's black on cyan.
    EXPECT_NE(t.screen_with_attributes().find("DISPLAY HOME INVENTORY"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "ITEM.DAT"), 224u);
    EXPECT_EQ(fs::file_size(dir / "LOCATION.K01"), 1024u);
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_FALSE(t.alternate_screen());
    const std::string stty = t.stty_after_exit();
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo"), std::string::npos) << stty;
}

TEST_F(EndToEnd, ImportedItemsPageThroughTheList) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(25);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("PRESS F10 TO PRINT INVENTORY")) << t.screen();
    auto rows = t.screen_rows();
    EXPECT_NE(rows[3].find("Item 01"), std::string::npos);
    EXPECT_NE(rows[21].find("Item 19"), std::string::npos);
    EXPECT_NE(rows[3].find("     100"), std::string::npos);
    t.send_key("NPage");
    ASSERT_TRUE(t.wait_for_text("Item 25")) << t.screen();
    rows = t.screen_rows();
    EXPECT_NE(rows[3].find("Item 07"), std::string::npos);
    EXPECT_NE(rows[21].find("Item 25"), std::string::npos);
    t.send_key("C-PPage");
    ASSERT_TRUE(t.wait_for_text("Item 01")) << t.screen();
    t.send_key("C-NPage");
    ASSERT_TRUE(t.wait_until([&] { return t.screen_rows()[3].find("Item 07") != std::string::npos; }))
        << t.screen();
    escape(t);
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST_F(EndToEnd, RoomsAndItemsTypedInAreThereAfterARestart) {
    {
        TmuxSession t(options());
        ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
        t.send_keys({"Down", "Enter"});  // UPDATE ROOMS: no rooms yet, the form opens at once
        ASSERT_TRUE(t.wait_for_text("ROOM:")) << t.screen();
        t.send_text("Kitchen");
        t.send_key("Enter");
        ASSERT_TRUE(t.wait_for_text("Kitchen")) << t.screen();
        t.send_key("IC");
        ASSERT_TRUE(t.wait_for_text("Record will be Added")) << t.screen();
        t.send_text("Attic");
        t.send_key("Enter");
        ASSERT_TRUE(
            t.wait_until([&] { return t.screen().find("Record will be Added") == std::string::npos; }));
        escape(t);
        ASSERT_TRUE(t.wait_until([&] {
            return t.screen().find("PRESS F1 FOR HELP") != std::string::npos &&
                   t.screen().find("Attic") == std::string::npos;
        })) << t.screen();
        t.send_keys({"Home", "Enter"});  // DISPLAY HOME INVENTORY: no items, the form opens at once
        ASSERT_TRUE(t.wait_for_text("SER NO:")) << t.screen();
        for (const char* field : {"Kitchen", "Toaster", "25", "SN1"}) {
            t.send_text(field);
            t.send_key("Enter");
        }
        ASSERT_TRUE(t.wait_for_text("Toaster")) << t.screen();
        ASSERT_TRUE(t.wait_until([&] { return t.screen().find("SER NO:") == std::string::npos; }));
        for (auto fields : {std::vector<std::string>{"attic", "Box", "5", ""},
                            std::vector<std::string>{"Kitchen", "Kettle", "1500", ""}}) {
            t.send_key("IC");
            ASSERT_TRUE(t.wait_for_text("SER NO:")) << t.screen();
            for (const std::string& field : fields) {
                if (!field.empty()) t.send_text(field);
                t.send_key("Enter");
            }
            ASSERT_TRUE(t.wait_until([&] { return t.screen().find("SER NO:") == std::string::npos; }))
                << t.screen();
        }
        escape(t);
        ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
        escape(t);
        EXPECT_EQ(t.wait_exit(), 0);
    }
    EXPECT_EQ(run_command({"-C", dir.path().string(), "check"}), 0);
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("Toaster")) << t.screen();
    auto rows = t.screen_rows();
    EXPECT_NE(rows[3].find("attic"), std::string::npos) << t.screen();
    EXPECT_NE(rows[3].find("Box"), std::string::npos);
    EXPECT_NE(rows[4].find("Kettle"), std::string::npos);
    EXPECT_NE(rows[4].find("   1,500"), std::string::npos);
    EXPECT_NE(rows[5].find("Toaster"), std::string::npos);
}

TEST_F(EndToEnd, F10PrintsTheInventoryToAFilePrinter) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(70);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    const fs::path printed = dir / "printer.prn";
    TmuxSession t(options({{"HOMEINV_PRINTER", "FILE:" + printed.string()}}));
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("PRESS F10 TO PRINT INVENTORY"));
    t.send_key("F10");
    ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_until([&] { return t.screen().find("ESC TO CANCEL") == std::string::npos; }));
    escape(t);
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);

    ASSERT_EQ(
        run_command({"-C", dir.path().string(), "report", "inventory", "-o", (dir / "ref.prn").string()}), 0);
    const std::string got = read_file(printed);
    const std::string ref = read_file(dir / "ref.prn");
    ASSERT_FALSE(ref.empty());
    // The same bytes as the report command: the printer-reset CR, then the list.
    EXPECT_EQ(got, ref);
    EXPECT_EQ(got.substr(0, 2), "\r ");
    EXPECT_NE(got.find("TOTAL PERSONAL PROPERTY"), std::string::npos);
    EXPECT_NE(got.find("PAGE   2"), std::string::npos);
}

// Without lp and without a printer named, the lists go into homeinv-print.prn in the folder: after each
// run the bottom row names the file until the next key, which then acts as usual.
TEST_F(EndToEnd, WithoutLpTheBottomRowNamesTheFileThePrintoutWentTo) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(3);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    TempDir no_lp;  // the only folder on PATH
    TmuxSession t(options({{"PATH", no_lp.path().string()}}));
    const fs::path file = fs::canonical(dir.path()) / "homeinv-print.prn";
    const std::string note = "PRINTED TO FILE " + file.string() + " - lp NOT FOUND";
    auto bottom = [&] { return t.screen_rows()[24]; };
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("PRESS F10 TO PRINT INVENTORY"));
    const std::string frame = bottom();
    t.send_key("F10");
    ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_until([&] { return bottom().find(note) != std::string::npos; })) << t.screen();
    EXPECT_NE(t.screen().find("PRESS F10 TO PRINT INVENTORY"), std::string::npos);  // the list stays
    const std::string printed = read_file(file);
    EXPECT_NE(printed.find("TOTAL PERSONAL PROPERTY"), std::string::npos);
    t.send_key("Down");  // moves the bar, and the list's frame is back on the bottom row
    ASSERT_TRUE(t.wait_until([&] { return bottom() == frame; })) << t.screen();
    escape(t);
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    // From the menu (PRINT SERIAL NUMBER LIST): the next run is added to the same file.
    t.send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_until([&] { return bottom().find(note) != std::string::npos; })) << t.screen();
    EXPECT_EQ(read_file(file).substr(0, printed.size()), printed);
    EXPECT_NE(read_file(file).find("ITEMS WITH SERIAL NUMBERS"), std::string::npos);
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

// Pasted text is typed; the line breaks in it are not Enter, so a paste of several lines cannot walk through
// the form and write a record nobody confirmed.
TEST_F(EndToEnd, PastedLineBreaksDoNotCompleteFieldsOrWriteRecords) {
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");  // no items yet: the add form opens at once
    ASSERT_TRUE(t.wait_for_text("SER NO:")) << t.screen();
    t.paste("Hall\rLamp\r\n25\rSN1\r");
    ASSERT_TRUE(t.wait_for_text("HallLamp25SN1")) << t.screen();
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(t.screen().find("SER NO:"), std::string::npos) << "still in the form:\n" << t.screen();
    EXPECT_EQ(fs::file_size(dir / "ITEM.DAT"), 224u);  // nothing written
    t.send_key("C-Escape");
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU")) << t.screen();
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(fs::file_size(dir / "ITEM.DAT"), 224u);
}

// A paste of a megabyte into the item list is taken (its first kMaxPaste characters, the rest dropped)
// and the program answers the next key at once.
TEST_F(EndToEnd, AMegabytePasteDoesNotHoldUpTheProgram) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(3);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("Item 03")) << t.screen();
    t.paste(std::string(1 << 20, 'x'));
    t.send_key("Escape");
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU", 5s)) << t.screen();
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

// While the terminal is smaller than 80x25 the program shows a notice that says what size it needs and
// how to leave; Ctrl-Q and Ctrl-C end the program there, with the terminal given back and exit code 0.
TEST_F(EndToEnd, TheTooSmallNoticeSaysHowToQuitAndCtrlQOrCtrlCQuits) {
    for (const char* key : {"C-q", "C-c"}) {
        SCOPED_TRACE(key);
        TmuxSession t(options());
        ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
        t.resize(60, 20);
        ASSERT_TRUE(t.wait_for_text("needs a terminal of at least 80x25")) << t.screen();
        EXPECT_NE(t.screen().find("this one is 60x20"), std::string::npos) << t.screen();
        EXPECT_NE(t.screen().find("Ctrl-Q or Ctrl-C quits"), std::string::npos) << t.screen();
        t.send_key("Down");  // other keys beep and do nothing
        t.send_key(key);
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_FALSE(t.alternate_screen());
        const std::string stty = t.stty_after_exit();
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    }
}

// A FIFO that is open for reading but never read, and already full: a printer that takes nothing.
class StuckFifo {
  public:
    explicit StuckFifo(const fs::path& path) : path_(path) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        const std::string block(4096, 'f');
        while (::write(writer_, block.data(), block.size()) > 0) {
        }
    }
    ~StuckFifo() {
        ::close(writer_);
        ::close(reader_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    int reader_ = -1;
    int writer_ = -1;
};

// Printing to a printer that takes nothing: Ctrl-C is acted on while the write waits (the Ctrl-Break box,
// whose Esc ends the program), and after the stall timeout the critical-error prompt names the fault.
TEST_F(EndToEnd, APrinterThatTakesNothingDoesNotFreezeTheProgram) {
    StuckFifo fifo(dir / "printer.fifo");
    {
        TmuxSession t(options({{"HOMEINV_PRINTER", "FILE:" + fifo.path().string()}}));
        ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
        t.send_keys({"Down", "Down", "Down", "Enter"});
        ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
        t.send_key("Enter");
        // tmux does not say that it sends Ctrl-Esc apart from Esc: the bottom row names its stand-in.
        ASSERT_TRUE(t.wait_for_text("PRINTING - ALT-ESC TO STOP")) << t.screen();
        t.send_key("C-c");
        ASSERT_TRUE(t.wait_for_text("'Ctrl-Break'")) << t.screen();
        escape(t);
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_FALSE(t.alternate_screen());
    }
    TmuxSession t(
        options({{"HOMEINV_PRINTER", "FILE:" + fifo.path().string()}, {"HOMEINV_PRINTER_TIMEOUT", "1"}}));
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("has taken nothing for 1 s")) << t.screen();
    EXPECT_NE(t.screen().find("Abort, Retry, Ignore, Fail?"), std::string::npos) << t.screen();
    t.send_key("a");
    ASSERT_TRUE(t.wait_until([&] { return t.screen().find("PRINTING") == std::string::npos; })) << t.screen();
    EXPECT_NE(t.screen().find("HOME INVENTORY MENU"), std::string::npos) << t.screen();
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

// Ctrl-Esc while a spooler takes the job cancels it: the spooler is ended before its input has ended, so
// no job is submitted, and the program goes on in the menu (Ctrl-Esc there would have ended it).  So does
// Alt-Esc, the key the bottom row names where the terminal has not said that it sends Ctrl-Esc.
TEST_F(EndToEnd, CtrlEscWhileTheSpoolerTakesTheJobCancelsItAndTheProgramGoesOn) {
    // A job larger than a pipe holds (900 lines), so that the spooler's input has not ended while it sleeps.
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(900);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    const fs::path script = dir / "spool.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch \"$1.started\"\nsleep 2\ncat > \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path job = dir / "job.txt";
    for (bool alt_esc : {false, true}) {
        SCOPED_TRACE(alt_esc ? "Alt-Esc" : "Ctrl-Esc");
        fs::remove(job.string() + ".started");
        TmuxSession t(options({{"HOMEINV_PRINTER", "|" + script.string() + " " + job.string()}}));
        ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
        t.send_keys({"Down", "Down", "Down", "Enter"});
        ASSERT_TRUE(t.wait_for_text("ESC TO CANCEL-ANY KEY TO PRINT")) << t.screen();
        t.send_key("Enter");
        ASSERT_TRUE(t.wait_until([&] { return fs::exists(job.string() + ".started"); }))
            << "the list has gone";
        if (alt_esc) {
            t.send_bytes("\x1b\x1b");
        } else {
            t.send_key("C-Escape");
        }
        ASSERT_TRUE(t.wait_until([&] { return t.screen().find("PRINTING") == std::string::npos; }))
            << t.screen();
        std::this_thread::sleep_for(2500ms);
        EXPECT_FALSE(t.wait_exit(0ms)) << "the program went on";
        EXPECT_NE(t.screen().find("HOME INVENTORY MENU"), std::string::npos) << t.screen();
        EXPECT_FALSE(fs::exists(job)) << "the job was submitted";
        escape(t);
        EXPECT_EQ(t.wait_exit(), 0);
    }
}

TEST_F(EndToEnd, AFatalErrorIsReportedAfterTheTerminalIsRestored) {
    std::ofstream(dir / "ITEM.DAT", std::ios::binary) << std::string(300, 'x');
    TmuxOptions o = options();
    o.command = {"sh", "-c", kBinary + " 2>err.txt"};
    TmuxSession t(o);
    EXPECT_EQ(t.wait_exit(), 255);
    EXPECT_FALSE(t.alternate_screen());
    const std::string stty = t.stty_after_exit();
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    const std::string err = read_file(dir / "err.txt");
    EXPECT_NE(err.find("36"), std::string::npos) << err;
    EXPECT_NE(err.find("INVALID DATA FILE"), std::string::npos) << err;
    EXPECT_NE(err.find("ITEM.DAT"), std::string::npos) << err;
}

// A start that ends on a damaged key file, in the stop box or with the error report, says after the
// terminal is back how to mend it: the companion command that rebuilds key files.  A damaged data file,
// which that command cannot mend, gets no such note.
TEST_F(EndToEnd, AStartEndedByADamagedKeyFileSaysHowToRepairIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        int code;
        bool hint;
        const char* box = "'ITEM: INVALID KEY FILE'";
    };
    const Case cases[] = {
        {"a key file cut short: the stop box", [](const fs::path& d) { fs::resize_file(d / "ITEM.K01", 20); },
         0, true},
        {"a key file whose root is out of range: the error report",
         [](const fs::path& d) {
             std::fstream f(d / "ITEM.K01", std::ios::in | std::ios::out | std::ios::binary);
             f.write("\xff\xff\x00\x00", 4);
         },
         255, true},
        {"a foreign data file",
         [](const fs::path& d) { std::ofstream(d / "ITEM.DAT") << std::string(300, 'x'); }, 255, false},
        {"a key file of another entry length: the stop box",
         [](const fs::path& d) {
             std::fstream f(d / "ITEM.K01", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(31);
             f.put('\x07');
         },
         0, true, "'ITEM: DATA FILE DOES NOT MATCH PROGRAM'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        {
            TmuxOptions o = options();
            o.cwd = d.path();
            TmuxSession t(o);
            ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
            escape(t);
            ASSERT_EQ(t.wait_exit(), 0);
        }
        c.damage(d.path());
        TmuxOptions o = options();
        o.cwd = d.path();
        o.command = {"sh", "-c", kBinary + " 2>err.txt"};
        TmuxSession t(o);
        if (c.code == 0) {
            ASSERT_TRUE(t.wait_for_text(c.box)) << t.screen();
            escape(t);
        }
        EXPECT_EQ(t.wait_exit(), c.code);
        EXPECT_FALSE(t.alternate_screen());
        const std::string err = read_file(d / "err.txt");
        EXPECT_EQ(err.find("homeinv check --repair") != std::string::npos, c.hint) << err;
        if (c.hint) {
            EXPECT_NE(err.find("ITEM.K01"), std::string::npos) << err;
        }
    }
}

// A data file that no repair mends ends the start with the error report; where a backup of the files is
// there, the note after it names the restore of the newest one.
TEST_F(EndToEnd, AStartEndedByADamagedDataFileNamesTheRestoreOfTheNewestBackup) {
    fs::create_directory(dir / "inv");
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(3);
    ASSERT_EQ(run_command({"-C", (dir / "inv").string(), "import", "items", (dir / "items.csv").string()}),
              0);
    Outcome made = run_program({"-C", "inv", "backup"}, dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string backup = made.out.substr(std::string("backed up to ").size(),
                                               made.out.size() - std::string("backed up to ").size() - 1);
    EXPECT_EQ(backup.rfind("inv/backups/homeinv-", 0), 0u) << backup;
    {
        std::fstream f(dir / "inv" / "LOCATION.DAT", std::ios::in | std::ios::out | std::ios::binary);
        f.write("XX", 2);  // its signature
    }
    TmuxOptions o = options();
    o.command = {"sh", "-c", kBinary + " -C inv 2>err.txt"};
    TmuxSession t(o);
    EXPECT_EQ(t.wait_exit(), 255);
    const std::string err = read_file(dir / "err.txt");
    EXPECT_NE(err.find("error 36 INVALID DATA FILE"), std::string::npos) << err;
    EXPECT_NE(err.find("homeinv: LOCATION.DAT cannot be used; 'homeinv -C inv restore " + backup +
                       "' brings back the newest backup, the four files as they were then\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("check --repair"), std::string::npos) << err;
    // The command it names does it.
    EXPECT_EQ(run_program({"-C", "inv", "restore", backup}, dir.path()).code, 0);
    EXPECT_EQ(run_program({"-C", "inv", "check"}, dir.path()).code, 0);
}

// In a folder it may not write in, the start cannot create the files: the menu shows as ever and the
// first use of the items ends the program with its error report, but the reason, known before the
// screen is taken, is said with the code that fits it.  Run as another user when the tests run as root
// (for whom every folder is writable).
TEST_F(EndToEnd, AFolderThatCannotBeWrittenInIsSaidToBeTheCause) {
    TempDir logs;
    fs::create_directory(dir / "ro");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string as_user;
    if (::geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root, and no setpriv";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    TmuxOptions o = options();
    o.cwd = dir / "ro";
    o.command = {"sh", "-c", as_user + kBinary + " 2>'" + (logs / "err.txt").string() + "'"};
    TmuxSession t(o);
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU")) << t.screen();
    t.send_key("Enter");  // DISPLAY HOME INVENTORY
    EXPECT_EQ(t.wait_exit(), 255);
    const std::string err = read_file(logs / "err.txt");
    const std::string folder = (dir / "ro").string();
    EXPECT_NE(err.find("homeinv: ITEM.DAT and LOCATION.DAT cannot be created in " + folder +
                       ": error 5 ACCESS DENIED (Permission denied)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("homeinv: error 2 FILE NOT FOUND: " + folder + "/ITEM.DAT"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// A folder whose name holds a terminal control: the error report after the terminal is back, and the
// note on how to repair, name it with the control shown as an escape, never sent to the terminal.
TEST_F(EndToEnd, AFolderNamedWithAControlIsNamedWithItEscaped) {
    const std::string name = "\x1b[2Jdir";
    fs::create_directory(dir / name);
    std::ofstream(dir / "rooms.csv", std::ios::binary) << "room\r\nHall\r\n";
    ASSERT_EQ(run_command({"-C", (dir / name).string(), "import", "rooms", (dir / "rooms.csv").string()}), 0);
    {
        std::fstream f(dir / name / "LOCATION.K01", std::ios::in | std::ios::out | std::ios::binary);
        f.write("\xff\xff\x00\x00", 4);  // its root out of range: the error report
    }
    // The name goes through a script, not through tmux.
    std::ofstream(dir / "run.sh") << "exec " << kBinary << " -C \"$(printf '\\033[2Jdir')\" 2>err.txt\n";
    TmuxOptions o = options();
    o.command = {"sh", "run.sh"};
    TmuxSession t(o);
    EXPECT_EQ(t.wait_exit(), 255);
    const std::string err = read_file(dir / "err.txt");
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("/\\x1B[2Jdir/LOCATION.K01"), std::string::npos) << err;              // the report
    EXPECT_NE(err.find("homeinv -C \\x1B[2Jdir check --repair"), std::string::npos) << err;  // the note
}

TEST_F(EndToEnd, ASecondCopyOnTheSameFilesGetsTheStopBoxAndWritesNothing) {
    TmuxSession first(options());
    ASSERT_TRUE(first.wait_for_text("HOME INVENTORY MENU"));
    const auto before = fs::file_size(dir / "ITEM.DAT");
    TmuxSession second(options());
    ASSERT_TRUE(second.wait_for_text("Press Esc to quit program, Enter to continue")) << second.screen();
    EXPECT_NE(second.screen().find("'ITEM: FILE IN USE BY ANOTHER PROGRAM'"), std::string::npos)
        << second.screen();
    escape(second);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(fs::file_size(dir / "ITEM.DAT"), before);
    // The companion commands that write are refused too, and the check (a reader) still works.
    EXPECT_EQ(run_command({"-C", dir.path().string(), "check"}), 0);
    std::ofstream(dir / "rooms.csv", std::ios::binary) << "room\r\nHall\r\n";
    EXPECT_EQ(run_command({"-C", dir.path().string(), "import", "rooms", (dir / "rooms.csv").string()}), 1);
    EXPECT_EQ(fs::file_size(dir / "LOCATION.DAT"), 137u);
    escape(first);
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(EndToEnd, F3AndShiftF3PutTheBarOnTheItemsThatHoldTheWords) {
    std::ofstream(dir / "items.csv", std::ios::binary)
        << item_csv(40) << "Room,Item 20 lamp,5,\r\nShed,Lamp stand,20,\r\nShed,Rake,3,\r\n";
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("PRESS F10 TO PRINT INVENTORY"));
    t.send_key("F3");
    ASSERT_TRUE(t.wait_for_text("FIND:")) << t.screen();
    t.send_text("LAMP");
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_until([&] { return t.screen_rows()[3].find("Item 20 lamp") != std::string::npos; }))
        << t.screen();  // beyond the first page: the page starts at it
    EXPECT_NE(t.screen_rows()[23].find("PRESS F9 TO PRINT SERIAL NUMBERS"), std::string::npos);
    t.send_key("Enter");  // the item under the bar, in the form
    ASSERT_TRUE(t.wait_for_text("ITEM  :Item 20 lamp")) << t.screen();
    escape(t);
    ASSERT_TRUE(t.wait_until([&] { return t.screen().find("ITEM  :") == std::string::npos; }));
    t.send_key("S-F3");
    ASSERT_TRUE(t.wait_for_text("Lamp stand")) << t.screen();
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_for_text("ITEM  :Lamp stand")) << t.screen();
    escape(t);
    ASSERT_TRUE(t.wait_until([&] { return t.screen().find("ITEM  :") == std::string::npos; }));
    escape(t);
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST_F(EndToEnd, ReportOnATerminalIsTextAndInAFileThePrintersBytes) {
    std::ofstream(dir / "items.csv", std::ios::binary)
        << "room,item,value,serial_number\r\nCaf\xC3\xA9,Espresso machine,899,EM 7\r\nHall,Lamp,40,\r\n";
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    TmuxOptions o = options();
    o.command = {kBinary, "report", "inventory"};
    TmuxSession t(o);
    EXPECT_EQ(t.wait_exit(), 0);
    const std::vector<std::string> rows = t.screen_rows();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("\n    Caf\xC3\xA9\n"), std::string::npos) << screen;  // UTF-8, on its own line
    EXPECT_NE(screen.find("TOTAL PERSONAL PROPERTY        939"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n" + std::string(64, ' ') + "PAGE   1\n"), std::string::npos) << screen;

    const Outcome piped = run_program({"-C", dir.path().string(), "report", "inventory"});
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.out.substr(0, 2), "\r ");
    EXPECT_NE(piped.out.find("    Caf\x82"), std::string::npos);  // code page 437, as the printer takes it
    EXPECT_NE(piped.out.find("\f"), std::string::npos);
}

TEST_F(EndToEnd, FindAndSummaryExitCodes) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(3);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    const std::string d = dir.path().string();
    Outcome found = run_program({"-C", d, "find", "item", "02"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("Item 02"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("1 item, total value 200\n"), std::string::npos) << found.out;
    EXPECT_EQ(run_program({"-C", d, "find", "sofa"}).code, 1);
    EXPECT_EQ(run_program({"-C", d, "find"}).code, 2);
    EXPECT_EQ(run_program({"-C", d, "find", "--help"}).code, 0);
    Outcome summary = run_program({"-C", d, "summary"});
    EXPECT_EQ(summary.code, 0) << summary.err;
    EXPECT_NE(summary.out.find("TOTAL      3    600  100.0%"), std::string::npos) << summary.out;
}

// Backup and restore take the files as a writer does: while the program runs they are refused and touch
// nothing; afterwards the restore puts the backup back.
TEST_F(EndToEnd, BackupAndRestoreWaitForTheProgramToEnd) {
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(5);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    const Outcome made = run_program({"-C", dir.path().string(), "backup", (dir / "b").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string backup =
        made.out.substr(made.out.find(" to ") + 4, made.out.find('\n') - made.out.find(" to ") - 4);
    std::ofstream(dir / "more.csv", std::ios::binary) << "room,item,value,serial_number\r\nHall,Coat,1,\r\n";
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "more.csv").string()}), 0);
    const std::string items = read_file(dir / "ITEM.DAT");

    TmuxSession t(options());
    ASSERT_TRUE(t.wait_for_text("HOME INVENTORY MENU"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"backup"}, std::vector<std::string>{"restore", backup}}) {
        std::vector<std::string> words = {"-C", dir.path().string()};
        words.insert(words.end(), args.begin(), args.end());
        const Outcome o = run_program(words);
        EXPECT_EQ(o.code, 1) << args[0];
        EXPECT_NE(o.err.find("in use by another program (is homeinv running?)"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "backups"));
    EXPECT_EQ(read_file(dir / "ITEM.DAT"), items);
    escape(t);
    EXPECT_EQ(t.wait_exit(), 0);

    const Outcome restored = run_program({"-C", dir.path().string(), "restore", backup});
    EXPECT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(read_file(dir / "ITEM.DAT"), read_file(fs::path(backup) / "ITEM.DAT"));
    EXPECT_EQ(run_command({"-C", dir.path().string(), "check", "--strict"}), 0);
}

// Folders of a backup's name shape that backup did not make stay through --keep: a user's folder and
// one dated in the future; the backups it made go, the oldest first, but never the one just made.
TEST(Backups, KeepLeavesADateShapedFolderItDidNotMake) {
    TempDir dir;
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(4);
    const std::string d = dir.path().string();
    ASSERT_EQ(run_program({"-C", d, "import", "items", (dir / "items.csv").string()}).code, 0);
    const fs::path bk = dir / "bk";
    fs::create_directories(bk / "homeinv-20200101-000000");
    std::ofstream(bk / "homeinv-20200101-000000" / "taxes.txt") << "2019 return";
    fs::create_directories(bk / "homeinv-29991231-235959");
    auto backed_up_to = [](const std::string& out) {
        const std::size_t at = out.find("backed up to ");
        return at == std::string::npos ? fs::path()
                                       : fs::path(out.substr(at + 13, out.find('\n', at) - at - 13));
    };

    const Outcome first = run_program({"-C", d, "backup", bk.string(), "--keep", "1"});
    ASSERT_EQ(first.code, 0) << first.err;
    const fs::path made = backed_up_to(first.out);
    ASSERT_TRUE(fs::exists(made / "ITEM.DAT")) << first.out;
    EXPECT_EQ(read_file(bk / "homeinv-20200101-000000" / "taxes.txt"), "2019 return");
    EXPECT_TRUE(fs::exists(bk / "homeinv-29991231-235959"));
    EXPECT_NE(first.out.find("kept " + (bk / "homeinv-29991231-235959").string()), std::string::npos)
        << first.out;
    EXPECT_EQ(first.out.find("removed"), std::string::npos) << first.out;

    const Outcome second = run_program({"-C", d, "backup", bk.string(), "--keep", "1"});
    ASSERT_EQ(second.code, 0) << second.err;
    const fs::path again = backed_up_to(second.out);
    EXPECT_NE(second.out.find("removed " + made.string() + "\n"), std::string::npos) << second.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(bk)) left.push_back(e.path().filename());
    std::vector<std::string> expected = {again.filename(), "homeinv-20200101-000000",
                                         "homeinv-29991231-235959"};
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_file(bk / "homeinv-20200101-000000" / "taxes.txt"), "2019 return");
    EXPECT_EQ(run_program({"-C", d, "restore", again.string()}).code, 0);
}

// Every command answers --help on standard output with exit 0; -- ends the program's own options.
TEST(Options, EveryCommandHasItsHelpAndDoubleDashEndsTheOptions) {
    TempDir dir;
    const Outcome listed = run_program({"--help"}, dir.path());
    for (const char* command : {"check", "export", "import", "report", "backup", "restore", "rename-room"}) {
        const Outcome o = run_program({command, "--help"}, dir.path());
        EXPECT_EQ(o.code, 0) << command;
        EXPECT_EQ(o.out.rfind(std::string("usage: homeinv ") + command, 0), 0u) << o.out;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(listed.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    const Outcome o = run_program({"-C", dir.path().string(), "--", "import", "rooms", "-"}, dir.path());
    EXPECT_EQ(o.code, 1);  // standard input is empty: the import ran, and said so
    EXPECT_NE(o.err.find("the file is empty"), std::string::npos) << o.err;
}

// A command or an option of the program's own that is not known is said in the commands' wording, with
// the one it nearly spells; nothing is touched.
TEST(Options, ANearMissOfACommandOrAnOptionIsNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"exprot", "items"}, "homeinv: unknown command 'exprot'; did you mean 'export'?"},
        {{"Check"}, "homeinv: unknown command 'Check'; did you mean 'check'?"},
        {{"list"}, "homeinv: unknown command 'list'"},
        {{"--printr", "x.prn"}, "homeinv: unexpected argument '--printr'; did you mean '--printer'?"},
        {{"--esc-timout=5"}, "homeinv: unexpected argument '--esc-timout=5'; did you mean '--esc-timeout'?"},
        {{"--verison"}, "homeinv: unexpected argument '--verison'; did you mean '--version'?"},
        {{"-x"}, "homeinv: unexpected argument '-x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir dir;
        const Outcome o = run_program(c.args, dir.path());
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, c.said + "\nTry 'homeinv --help'.\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// The options, without a terminal: a bad one is refused with its reason before anything is touched, and
// the help text, the manual page and the README give the range the option's parser takes.

TEST(Options, ABadEscTimeoutIsRefusedBeforeAnythingIsTouched) {
    const std::vector<std::vector<std::string>> bad = {
        {"--esc-timeout", "10001"},          {"--esc-timeout=-1"},
        {"--esc-timeout", "25ms"},           {"--esc-timeout="},
        {"--esc-timeout", "10001", "check"},
    };
    for (const auto& args : bad) {
        TempDir dir;
        const Outcome o = run_program(args, dir.path());
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_NE(o.err.find("--esc-timeout takes milliseconds from 0 to 10000"), std::string::npos) << o.err;
        EXPECT_TRUE(fs::is_empty(dir.path())) << args[0];  // no data file created
    }
    // Both ends of the range are taken.
    for (const char* ms : {"0", "10000"}) {
        TempDir dir;
        const Outcome o = run_program({"--esc-timeout", ms, "--version"}, dir.path());
        EXPECT_EQ(o.code, 0) << ms << ": " << o.err;
        EXPECT_EQ(o.out.rfind("homeinv ", 0), 0u) << o.out;
    }
}

// A start-up that cannot draw the screens says why in one line that names the program once.
TEST(Options, AStartWithoutAUsableTerminalSaysWhyOnce) {
    struct Case {
        std::string env;
        std::string reason;
    };
    const Case cases[] = {
        {"TERM=xterm", "the screens need a terminal on standard input and output"},
        {"TERM=dumb", "this terminal (TERM=dumb) cannot draw the program's screens"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Outcome o = run_program({}, dir.path(), c.env);
        EXPECT_EQ(o.code, 1) << c.env;
        EXPECT_EQ(o.err.rfind("homeinv: " + c.reason, 0), 0u) << o.err;
        EXPECT_EQ(count_of(o.err, "homeinv"), 1u) << o.err;
        EXPECT_EQ(count_of(o.err, "\n"), 1u) << o.err;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.env;
    }
}

TEST(Options, TheDocumentsGiveTheEscTimeoutRangeOfTheParser) {
    const std::string range = "0 to " + std::to_string(kMaxEscTimeout.count());
    ASSERT_TRUE(esc_timeout_setting(std::to_string(kMaxEscTimeout.count())));
    ASSERT_FALSE(esc_timeout_setting(std::to_string(kMaxEscTimeout.count() + 1)));
    TempDir dir;
    const Outcome help = run_program({"--help"}, dir.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(count_of(help.out, range), 1u) << help.out;
    const std::string man = read_file(fs::path(HOMEINV_SOURCE_DIR) / "man/homeinv.1");
    EXPECT_EQ(count_of(man, range), 2u) << "the option and the environment variable";
    const std::string readme = read_file(fs::path(HOMEINV_SOURCE_DIR) / "README.md");
    EXPECT_EQ(count_of(readme, range), 1u);
}

// The manual page as man shows it, `width` columns wide, in plain text.
std::string manual_page(int width) {
    TempDir out;
    const std::string command = "groff -man -Tutf8 -P-cbou -rLL=" + std::to_string(width) + "n '" +
                                HOMEINV_SOURCE_DIR + "/man/homeinv.1' >'" + (out / "page").string() +
                                "' 2>&1";
    return std::system(command.c_str()) == 0 ? read_file(out / "page") : "";
}

// The page's SYNOPSIS, an entry a string: a line at the section's indent starts an entry, a line indented
// further goes on with it, joined by one blank.
std::vector<std::string> synopsis_of(const std::string& page) {
    std::vector<std::string> entries;
    std::istringstream in(page.substr(0, page.find("\nDESCRIPTION")));
    bool in_synopsis = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "SYNOPSIS") in_synopsis = true;
        const std::size_t indent = line.find_first_not_of(' ');
        if (!in_synopsis || indent == 0 || indent == std::string::npos) continue;
        if (indent == 7 || entries.empty())
            entries.push_back(line.substr(indent));
        else
            entries.back() += " " + line.substr(indent);
    }
    return entries;
}

// Each command's usage line is the same in its --help, in the program's --help and in the manual's
// SYNOPSIS, and at 80 columns a synopsis wraps under its command, neither hyphenated nor stretched; the
// page's header names this version and a full date.
TEST(Options, TheHelpAndTheManualGiveEachCommandsUsage) {
    if (std::system("command -v groff >/dev/null") != 0) GTEST_SKIP() << "groff is not installed";
    TempDir dir;
    const std::vector<std::string> synopsis = synopsis_of(manual_page(200));
    EXPECT_EQ(synopsis_of(manual_page(80)), synopsis);
    // The program's list: "  COMMAND ARGS   what it does", or with the words on the next line.
    std::vector<std::string> listed;
    std::istringstream help(run_program({"--help"}, dir.path()).out);
    for (std::string line; std::getline(help, line);) {
        if (line.starts_with("  ") && line[2] != ' ')
            listed.push_back(line.substr(2, line.find("  ", 2) - 2));
    }
    auto holds = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* command :
         {"check", "export", "import", "report", "find", "summary", "backup", "restore", "rename-room"}) {
        const std::string own = run_program({command, "--help"}, dir.path()).out;
        const std::string usage = own.substr(0, own.find('\n')).substr(std::string("usage: homeinv ").size());
        EXPECT_TRUE(holds(synopsis, "homeinv [-C DIR] " + usage)) << usage;
        EXPECT_TRUE(holds(listed, usage)) << usage;
    }
    const std::string man = read_file(fs::path(HOMEINV_SOURCE_DIR) / "man/homeinv.1");
    EXPECT_TRUE(
        std::regex_search(man, std::regex(R"(^\.TH HOMEINV 1 "\d{4}-\d\d-\d\d" "homeinv )" HOMEINV_VERSION
                                          R"(" "User Commands"\n)")))
        << man.substr(0, man.find('\n'));
}

// A spreadsheet saved from the wrong sheet, a header alone: --sync refuses to delete every item and
// changes nothing; with --allow-empty it does, and backs the files up first, naming the backup.
TEST(CommandLine, AHeaderOnlySyncDeletesNothingUnlessAllowEmptyAndThenBacksUpFirst) {
    TempDir dir;
    std::ofstream(dir / "items.csv", std::ios::binary) << item_csv(5);
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "items", (dir / "items.csv").string()}), 0);
    const std::string items = read_file(dir / "ITEM.DAT");
    std::ofstream(dir / "header.csv", std::ios::binary) << "room,item,value,serial_number\r\n";
    const std::vector<std::string> sync = {"-C",    dir.path().string(),           "import",
                                           "items", (dir / "header.csv").string(), "--sync"};

    const Outcome refused = run_program(sync);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "homeinv import: --sync would delete every item (5 items): no row of " +
                               (dir / "header.csv").string() +
                               " matches one; give --allow-empty if that is meant; nothing was imported\n");
    EXPECT_EQ(read_file(dir / "ITEM.DAT"), items);
    EXPECT_FALSE(fs::exists(dir / "backups"));

    std::vector<std::string> allowed = sync;
    allowed.push_back("--allow-empty");
    const Outcome done = run_program(allowed);
    EXPECT_EQ(done.code, 0) << done.err;
    const std::string said = "backed up the current files to ";
    ASSERT_EQ(done.out.rfind(said + (dir / "backups").string() + "/homeinv-", 0), 0u) << done.out;
    const std::size_t end = done.out.find('\n');
    const fs::path backup = done.out.substr(said.size(), end - said.size());
    EXPECT_EQ(done.out.substr(end + 1),
              "imported 0 items, added 0 rooms, skipped 0 rows already there, deleted 5 items\n");
    EXPECT_EQ(read_file(backup / "ITEM.DAT"), items);
    const Outcome left = run_program({"-C", dir.path().string(), "export", "items"});
    EXPECT_EQ(left.out, "room,item,value,serial_number\r\n");
    EXPECT_EQ(run_command({"-C", dir.path().string(), "restore", backup.string()}), 0);
    EXPECT_EQ(read_file(dir / "ITEM.DAT"), items);
}

// A command's exit code and all it wrote on standard output and standard error.
std::pair<int, std::string> command_output(const std::vector<std::string>& args) {
    std::string cmd = kBinary;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A word of the command line that the program or a command names in a message is shown with its
// controls as escapes: a message never clears the screen or retitles the terminal.
TEST(CommandLine, MessagesShowTheControlsOfAnArgumentAsEscapes) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string said;  // the first line on standard error
    };
    const Case cases[] = {
        {{"\x1b[2Jcmd"}, 2, "homeinv: unknown command '\\x1B[2Jcmd'"},
        {{"--\x1b[2J"}, 2, "homeinv: unexpected argument '--\\x1B[2J'"},
        {{"-C", "\x1b[2Jdir", "check"}, 1, "homeinv: -C \\x1B[2Jdir: No such file or directory"},
        {{"-C\x1b[2Jdir"}, 1, "homeinv: -C \\x1B[2Jdir: No such file or directory"},
        {{"-C", dir.path().string(), "check", "\x1b]0;title\x07"},
         2,
         "homeinv check: unexpected argument '\\x1B]0;title\\x07'"},
        {{"-C", dir.path().string(), "find", "--\x9bJ"}, 2, "homeinv find: unexpected argument '--\\x9BJ'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome o = run_program(c.args, dir.path());
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.said);
        EXPECT_EQ(o.err.find_first_of("\x1b\x07\x9b"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A -C that is no folder, and a key file that cannot be reached: one line naming the path and the
// reason, exit code 1, for every companion command (never an uncaught error, exit code 255).
TEST(CommandLine, PathsThatCannotBeUsedAreOneLineAndExitCodeOne) {
    TempDir dir;
    const std::string too_long = "/" + std::string(5000, 'a');
    const std::vector<std::vector<std::string>> commands = {{"check"},
                                                            {"check", "--repair"},
                                                            {"export", "items"},
                                                            {"report", "inventory"},
                                                            {"import", "rooms", "-"}};
    for (const auto& command : commands) {
        for (const auto& [folder, said] :
             {std::pair<std::string, std::string>{"/etc/passwd", "homeinv: -C /etc/passwd: not a folder\n"},
              {(dir / "missing").string(),
               "homeinv: -C " + (dir / "missing").string() + ": No such file or directory\n"},
              {too_long, "homeinv: -C " + too_long + ": File name too long\n"}}) {
            std::vector<std::string> args{"-C", folder};
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(command.front() + " in " + folder.substr(0, 40));
            EXPECT_EQ(command_output(args), std::make_pair(1, said));
        }
    }
    // A key file that is a link loop: the check names it.
    std::ofstream(dir / "rooms.csv", std::ios::binary) << "room\r\nHall\r\n";
    ASSERT_EQ(run_command({"-C", dir.path().string(), "import", "rooms", (dir / "rooms.csv").string()}), 0);
    fs::remove(dir / "LOCATION.K01");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    fs::create_symlink("loop-a", dir / "LOCATION.K01");
    const auto [code, out] = command_output({"-C", dir.path().string(), "check"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(
        out.find(
            "LOCATION.K01: file: cannot be opened: PATH NOT FOUND (Too many levels of symbolic links)\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("filesystem error"), std::string::npos) << out;
}

}  // namespace
}  // namespace homeinv::test
