#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/console/cp437.h"
#include "platform/console/program_exit.h"
#include "platform/terminal/cell_encoding.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

extern char** environ;

namespace homeinv {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------------------
// Colours

TEST(TerminalColours, PcAttributesAsSgr) {
    struct Case {
        std::uint8_t attr;
        const char* colour;
        const char* plain;  // NO_COLOR
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m", "\x1b[0m"},        // light grey on black
        {0x1F, "\x1b[0;97;44m", "\x1b[0m"},        // white on blue: PC blue is ANSI 4
        {0x71, "\x1b[0;34;47m", "\x1b[0;7m"},      // blue on light grey: a bar, shown reversed
        {0x70, "\x1b[0;30;47m", "\x1b[0;7m"},      // black on light grey
        {0x4E, "\x1b[0;93;41m", "\x1b[0m"},        // yellow on red: PC red is ANSI 1
        {0x06, "\x1b[0;33;40m", "\x1b[0m"},        // brown
        {0x03, "\x1b[0;36;40m", "\x1b[0m"},        // cyan
        {0x0C, "\x1b[0;91;40m", "\x1b[0m"},        // light red
        {0x09, "\x1b[0;94;40m", "\x1b[0m"},        // light blue
        {0x65, "\x1b[0;35;43m", "\x1b[0;7m"},      // magenta on brown
        {0x30, "\x1b[0;30;46m", "\x1b[0;7m"},      // black on cyan
        {0x9E, "\x1b[0;5;93;44m", "\x1b[0;5m"},    // blinking yellow on blue
        {0xF0, "\x1b[0;5;30;47m", "\x1b[0;5;7m"},  // bit 7 is blink, never a bright background
        {0x08, "\x1b[0;90;40m", "\x1b[0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sgr_for_attr(c.attr, false), c.colour) << std::hex << int{c.attr};
        EXPECT_EQ(sgr_for_attr(c.attr, true), c.plain) << std::hex << int{c.attr};
    }
    const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(pc_to_ansi_colour(pc), ansi[pc]);
}

// ---------------------------------------------------------------------------------------------------------
// Frame diff, checked against a small model of a terminal (CUP, SGR, ED 2, cursor on/off, UTF-8 glyphs,
// autowrap off).

struct VtModel {
    struct Shown {
        char32_t glyph = U' ';
        std::string sgr = "\x1b[0m";
    };
    std::array<std::array<Shown, kCols>, kRows> cells{};
    int row = 1, col = 1;
    std::string sgr = "\x1b[0m";
    bool cursor = true;

    void apply(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '\x1b') {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[');
                std::size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
                ASSERT_LT(j, s.size());
                const std::string params(s.substr(i + 2, j - i - 2));
                const char f = s[j];
                if (f == 'H') {
                    ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &row, &col), 2) << params;
                } else if (f == 'm') {
                    sgr = std::string(s.substr(i, j - i + 1));
                } else if (f == 'J') {
                    ASSERT_EQ(params, "2");
                    for (auto& r : cells) r.fill(Shown{U' ', sgr});
                } else if (params == "?25" && (f == 'l' || f == 'h')) {
                    cursor = f == 'h';
                } else {
                    FAIL() << "unexpected sequence " << params << f;
                }
                i = j + 1;
                continue;
            }
            std::size_t len = 0;
            auto cp = decode_utf8(s.substr(i), &len);
            ASSERT_TRUE(cp);
            ASSERT_TRUE(row >= 1 && row <= kRows && col >= 1 && col <= kCols) << row << "," << col;
            cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] = Shown{*cp, sgr};
            if (col < kCols) ++col;  // no autowrap: the last column keeps the cursor
            i += len;
        }
    }

    void expect_shows(const Frame& f, bool no_color) const {
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                const Cell cell = f.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                const Shown& s = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                ASSERT_EQ(s.glyph, cp437_to_unicode(cell.ch)) << "row " << r + 1 << " col " << c + 1;
                ASSERT_EQ(s.sgr, sgr_for_attr(cell.attr, no_color)) << "row " << r + 1 << " col " << c + 1;
            }
        }
        ASSERT_EQ(cursor, f.cursor_visible);
        if (f.cursor_visible) {
            ASSERT_EQ(row, f.cursor_row);
            ASSERT_EQ(col, f.cursor_col);
        }
    }
};

TEST(FrameRenderer, OneChangedCellSendsOneMoveOneSgrOneGlyph) {
    FrameRenderer r;
    Frame f;
    const std::string first = r.render(f);
    EXPECT_TRUE(first.starts_with("\x1b[?25l\x1b[0m\x1b[2J")) << first.substr(0, 20);
    EXPECT_EQ(r.render(f), "");  // nothing changed, nothing sent

    f.cells[4][9] = Cell{0xC9, 0x1F};
    EXPECT_EQ(r.render(f), "\x1b[5;10H\x1b[0;97;44m\u2554");
    EXPECT_EQ(r.render(f), "");

    f.cells[4][10] = Cell{0xCD, 0x1F};  // continues where the cursor stands: no move, same colours
    EXPECT_EQ(r.render(f), "\u2550");
}

TEST(FrameRenderer, ShortGapsAreRewrittenLongOnesSkipped) {
    FrameRenderer r;
    Frame f;
    r.render(f);
    f.cells[0][0].ch = 'x';
    f.cells[0][3].ch = 'y';
    f.cells[0][9].ch = 'z';
    EXPECT_EQ(r.render(f), "\x1b[1;1Hx  y\x1b[1;10Hz");  // the colours are those last sent
}

TEST(FrameRenderer, CursorFollowsTheFrame) {
    FrameRenderer r;
    Frame f;
    r.render(f);
    f.cursor_visible = true;
    f.cursor_row = 3;
    f.cursor_col = 7;
    EXPECT_EQ(r.render(f), "\x1b[3;7H\x1b[?25h");
    f.cells[0][0].ch = 'a';  // hidden while drawing, then back in place
    EXPECT_EQ(r.render(f), "\x1b[?25l\x1b[1;1Ha\x1b[3;7H\x1b[?25h");
    f.cursor_visible = false;
    EXPECT_EQ(r.render(f), "\x1b[?25l");
}

TEST(FrameRenderer, CursorShapeShowsInsertOrOverwrite) {
    FrameRenderer r(false, true);
    Frame f;
    r.render(f);
    f.cursor_visible = true;
    f.cursor_row = 3;
    f.cursor_col = 7;
    // Overwrite: a blinking line; insert: a steady block; each in a colour of its own, never the
    // terminal's (which some terminals take from the cell, so that the cursor vanishes on a field).
    EXPECT_EQ(r.render(f), "\x1b[3;7H\x1b[3 q\x1b]12;#FFFFFF\x1b\\\x1b[?25h");
    f.cursor_insert = true;
    EXPECT_EQ(r.render(f), "\x1b[2 q");  // the same colour: not sent again
    EXPECT_EQ(r.render(f), "");          // nothing sent again
    // Onto a field of other colours: the colour is that field's (a white block there too, a black line).
    f.cells[2][7] = Cell{'K', 0x34};
    f.cursor_col = 8;
    EXPECT_EQ(r.render(f), "\x1b[?25l\x1b[3;8H\x1b[0;31;46mK\x1b[3;8H\x1b[?25h");  // a white block there too
    f.cursor_insert = false;
    EXPECT_EQ(r.render(f), "\x1b[3 q\x1b]12;#000000\x1b\\");
    r.invalidate();  // after a full repaint both are sent again
    const std::string full = r.render(f);
    EXPECT_TRUE(full.ends_with("\x1b[3;8H\x1b[3 q\x1b]12;#000000\x1b\\\x1b[?25h"));

    FrameRenderer linux_console(false, false);  // no shapes where the console has none
    linux_console.render(f);
    EXPECT_EQ(linux_console.render(f).find(" q"), std::string::npos);
    FrameRenderer no_color(true, true);  // NO_COLOR: the shapes, in the terminal's own cursor colour
    EXPECT_TRUE(no_color.render(f).ends_with("\x1b[3;8H\x1b[3 q\x1b]112\x1b\\\x1b[?25h"));
}

// The cursor's colour stands out from the field it is in.  The line is thin: it takes the colour that
// differs most from the field's background.  Over the block the terminal draws the letter in the text's
// colour (VTE, kitty) or the background's (xterm), and around it lies the window, in the text's colour
// (a field is the reverse of its window): the block stands out from the background and, among the colours
// that do, differs most from the text.
TEST(TerminalColours, CursorColourAgainstTheField) {
    struct Case {
        std::uint8_t attr;
        const char* line;
        const char* block;
        const char* what;
    };
    const Case cases[] = {
        {0x34, "#000000", "#FFFFFF", "red on cyan: the item form's field"},
        {0x17, "#FFFFFF", "#FFFFFF", "light grey on blue: the FIND field"},
        {0x61, "#FFFFFF", "#FFFFFF", "blue on brown: the room form's field"},
        {0x1F, "#FFFFFF", "#FFFF55", "white on blue: a white block would hide the letter"},
        {0x70, "#000000", "#000000", "black on light grey"},
        {0x07, "#FFFFFF", "#FFFFFF", "light grey on black"},
        {0x9E, "#FFFFFF", "#FFFFFF", "blinking yellow on blue: blink changes nothing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_colour(c.attr, false), c.line) << c.what;
        EXPECT_EQ(cursor_colour(c.attr, true), c.block) << c.what;
    }
}

TEST(FrameRenderer, NoColorSendsOnlyBlinkAndReverse) {
    FrameRenderer r(true);
    Frame f;
    r.render(f);
    f.cells[2][0] = Cell{'B', 0x70};
    f.cells[2][1] = Cell{'A', 0x71};  // looks the same: no new SGR
    f.cells[2][2] = Cell{'R', 0x1F};
    EXPECT_EQ(r.render(f), "\x1b[3;1H\x1b[0;7mBA\x1b[0mR");
}

TEST(FrameRenderer, RandomFrameSequencesMatchTheModel) {
    for (bool no_color : {false, true}) {
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed) + (no_color ? " NO_COLOR" : ""));
        std::mt19937 rng(seed);
        FrameRenderer r(no_color);
        VtModel vt;
        Frame f;
        for (int step = 0; step < 300; ++step) {
            if (step % 50 == 0) r.invalidate();
            const int changes = static_cast<int>(rng() % 40);
            for (int i = 0; i < changes; ++i) {
                auto& cell = f.cells[rng() % kRows][rng() % kCols];
                cell.ch = static_cast<std::uint8_t>(rng() % 256);
                if (rng() % 3 == 0) cell.attr = static_cast<std::uint8_t>(rng() % 256);
            }
            if (rng() % 10 == 0) f.cells[rng() % kRows][kCols - 1].ch = 'E';  // the last column
            f.cursor_visible = rng() % 2 == 0;
            f.cursor_row = 1 + static_cast<int>(rng() % kRows);
            f.cursor_col = 1 + static_cast<int>(rng() % kCols);
            vt.apply(r.render(f));
            ASSERT_NO_FATAL_FAILURE(vt.expect_shows(f, no_color)) << "step " << step;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Settings, sequences, refusal

TEST(TerminalSettings, EnterAndExitSequences) {
    TerminalSettings xterm;
    xterm.term = "xterm-256color";
    const std::string enter = terminal_enter_sequence(xterm);
    const std::string leave = terminal_exit_sequence(xterm);
    // The kitty push comes after entering the alternate screen, its pop before leaving it.
    EXPECT_LT(enter.find("\x1b[?1049h"), enter.find("\x1b[>1u"));
    EXPECT_LT(leave.find("\x1b[<u"), leave.find("\x1b[?1049l"));
    for (const char* s : {"\x1b[>4;2m", "\x1b[?25l", "\x1b[?7l", "\x1b[?2004h", "\x1b[?1036h", "\x1b="})
        EXPECT_NE(enter.find(s), std::string::npos) << s + 1;
    for (const char* s : {"\x1b[>4m", "\x1b[?25h", "\x1b[?7h", "\x1b[?2004l", "\x1b[0m", "\x1b>", "\x1b[0 q",
                          "\x1b]112\x1b\\"})
        EXPECT_NE(leave.find(s), std::string::npos) << s + 1;
    // kitty: every key as an escape (so the keypad's * is told from the other *), with alternate keys
    // (Alt-* arrives as Alt-Shift-8 with its shifted key) and the text.
    EXPECT_NE(enter.find("\x1b[>29u"), std::string::npos);

    // The cursor style the terminal had (its answer to DECRQSS) is given back; 0 is the terminal's own, as
    // it is configured (what VTE answers, and what kitty means by 1, which in xterm is the same as 0).
    const std::pair<int, const char*> styles[] = {{0, "\x1b[0 q"}, {-1, "\x1b[0 q"}, {1, "\x1b[0 q"},
                                                  {2, "\x1b[2 q"}, {4, "\x1b[4 q"},  {6, "\x1b[6 q"},
                                                  {7, "\x1b[0 q"}};
    for (const auto& [style, sent] : styles) {
        const std::string s = terminal_exit_sequence(xterm, style);
        EXPECT_NE(s.find(sent), std::string::npos) << style;
        EXPECT_EQ(s.find(" q"), s.find(sent) + std::strlen(sent) - 2) << "one cursor style, for " << style;
    }

    TerminalSettings linux_vt;
    linux_vt.term = "linux";
    EXPECT_TRUE(linux_vt.linux_console());
    for (const std::string& s : {terminal_enter_sequence(linux_vt), terminal_exit_sequence(linux_vt)}) {
        EXPECT_EQ(s.find("1049"), std::string::npos);
        EXPECT_EQ(s.find("\x1b="), std::string::npos);  // its application keypad sends F3 and F4 codes
        EXPECT_EQ(s.find("\x1b[>"), std::string::npos);
        EXPECT_EQ(s.find("\x1b[<"), std::string::npos);
    }
}

TEST(TerminalSettings, FromTheEnvironment) {
    struct Case {
        const char* no_color;
        const char* esc;
        const char* fallbacks;
        bool want_no_color;
        int want_esc_ms;
        bool want_fallbacks;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, 25, true},
        {"1", "80", "0", true, 80, false},
        {"", "junk", "1", false, 25, true},               // an empty NO_COLOR does not count
        {nullptr, "10000", nullptr, false, 10000, true},  // the option's range: up to 10000
        {nullptr, "10001", nullptr, false, 25, true},
    };
    auto set = [](const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    const char* names[] = {"NO_COLOR", "HOMEINV_ESC_TIMEOUT", "HOMEINV_ALT_FALLBACKS", "TERM"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names)
        saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    for (const auto& c : cases) {
        set("NO_COLOR", c.no_color);
        set("HOMEINV_ESC_TIMEOUT", c.esc);
        set("HOMEINV_ALT_FALLBACKS", c.fallbacks);
        ::setenv("TERM", "linux", 1);
        const auto s = TerminalSettings::from_environment();
        EXPECT_EQ(s.no_color, c.want_no_color);
        EXPECT_EQ(s.esc_timeout, std::chrono::milliseconds(c.want_esc_ms));
        EXPECT_EQ(s.alt_fallbacks, c.want_fallbacks);
        EXPECT_TRUE(s.linux_console());
    }
    for (std::size_t i = 0; i < std::size(names); ++i) set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

TEST(TerminalSettings, LinuxConsoleShiftState) {
    using namespace keys;
    struct Case {
        Key key;
        int state;
        Key want;
    };
    const Case cases[] = {
        {Enter, 4, CtrlEnter}, {Esc, 4, CtrlEsc},         {PgUp, 4, CtrlPgUp},      {PgDn, 4, CtrlPgDn},
        {Home, 4, CtrlHome},   {End, 4, CtrlEnd},         {Left, 4, CtrlLeft},      {Right, 4, CtrlRight},
        {Tab, 1, ShiftTab},    {Enter, 0, Enter},         {PgUp, 1, PgUp},          {'a', 4, 'a'},
        {Up, 4, CtrlUp},       {Down, 4, CtrlDown},       {Del, 4, with_ctrl(Del)}, {Up, 1, Up},
        {Enter, 8, Enter},     {Ctrl('A'), 4, Ctrl('A')},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_linux_shift_state(c.key, c.state), c.want) << c.key;
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::thread reader;
    std::mutex mutex;
    std::string output;
    std::atomic<bool> stop{false};
    // What the terminal answers to a request the console sends: the request, the reply.
    std::vector<std::pair<std::string, std::string>> answers = {{"\x1b[6n", "\x1b[1;1R"}};

    explicit Pty(std::vector<std::pair<std::string, std::string>> more_answers = {}) {
        answers.insert(answers.end(), more_answers.begin(), more_answers.end());
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pty");
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) throw std::runtime_error("no pty slave");
        set_size(80, 25);
        // Collects what the console writes, and answers its requests.
        reader = std::thread([this] {
            std::vector<std::size_t> answered(answers.size(), 0);
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) continue;
                std::lock_guard<std::mutex> lock(mutex);
                output.append(buf, static_cast<std::size_t>(n));
                for (std::size_t i = 0; i < answers.size(); ++i) {
                    std::size_t at;
                    while ((at = output.find(answers[i].first, answered[i])) != std::string::npos) {
                        answered[i] = at + answers[i].first.size();
                        type(answers[i].second);
                    }
                }
            }
        });
    }
    ~Pty() {
        stop = true;
        reader.join();
        ::close(slave);
        ::close(master);
    }
    void set_size(int cols, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master, TIOCSWINSZ, &ws);
    }
    void type(std::string_view bytes) const {
        [[maybe_unused]] auto n = ::write(master, bytes.data(), bytes.size());
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(output, {});
    }
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (output.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(TerminalSettings, RefusesADumbTerminalOrNoTerminal) {
    Pty pty;
    auto dumb = fullscreen_refusal("dumb", pty.slave, pty.slave);
    ASSERT_TRUE(dumb);
    EXPECT_NE(dumb->find("TERM=dumb"), std::string::npos);
    EXPECT_FALSE(fullscreen_refusal("xterm", pty.slave, pty.slave));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(fullscreen_refusal("xterm", fds[0], fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
}

// ---------------------------------------------------------------------------------------------------------
// The console on a pseudo-terminal, in this process.

TerminalSettings xterm_settings() {
    TerminalSettings s;
    s.term = "xterm-256color";
    return s;
}

TEST(TerminalConsole, RawModeFramesKeysAndRestore) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    {
        TerminalConsole con(xterm_settings(), pty.slave, pty.slave);
        termios raw{};
        ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        ASSERT_TRUE(pty.wait_for(terminal_enter_sequence(xterm_settings())));

        Frame f;
        f.cells[0][0] = Cell{0xC9, 0x1F};
        con.present(f);
        ASSERT_TRUE(pty.wait_for("\x1b[0;97;44m\u2554"));
        pty.take();

        pty.type("\x1b[1;5H");
        EXPECT_EQ(con.read_key(2s), keys::CtrlHome);
        pty.type("\xc3\x87");
        EXPECT_EQ(con.read_key(2s), 0x80);

        // A lone Esc comes out when the Esc timeout runs out, not before.
        pty.type("\x1b");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(con.read_key(2s), keys::Esc);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);

        EXPECT_EQ(con.read_key(30ms), std::nullopt);  // the timeout is honoured
        EXPECT_FALSE(con.key_waiting());
        pty.type("x");
        EXPECT_EQ(con.read_key(2s), 'x');
        pty.type("\x1b[A");
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(con.key_waiting());
        EXPECT_EQ(con.read_key(2s), keys::Up);

        // Ctrl-C is a break: the wait ends with nothing and take_break() says so, once.
        pty.type("\x03");
        EXPECT_EQ(con.read_key(2s), std::nullopt);
        EXPECT_TRUE(con.take_break());
        EXPECT_FALSE(con.take_break());
        ::raise(SIGINT);  // so is SIGINT
        EXPECT_EQ(con.read_key(2s), std::nullopt);
        EXPECT_TRUE(con.take_break());

        // A character with no code-page-437 byte beeps and is dropped.
        pty.take();
        pty.type(
            "\xe2\x82\xac"
            "b");
        EXPECT_EQ(con.read_key(2s), 'b');
        EXPECT_TRUE(pty.wait_for("\a"));
        std::this_thread::sleep_for(20ms);
        pty.take();

        // Too small: the notice, keys beep and are dropped; large again: a full repaint.
        pty.set_size(60, 20);
        ::raise(SIGWINCH);
        pty.type("q");
        EXPECT_EQ(con.read_key(300ms), std::nullopt);
        EXPECT_TRUE(con.too_small());
        ASSERT_TRUE(pty.wait_for("homeinv needs a terminal of at least 80x25;"));
        ASSERT_TRUE(pty.wait_for("this one is 60x20."));
        EXPECT_TRUE(pty.wait_for("\a"));
        pty.set_size(100, 30);
        ::raise(SIGWINCH);
        EXPECT_EQ(con.read_key(100ms), std::nullopt);
        EXPECT_FALSE(con.too_small());
        ASSERT_TRUE(pty.wait_for("\x1b[2J"));
        ASSERT_TRUE(pty.wait_for("\u2554"));
        pty.take();
    }
    ASSERT_TRUE(pty.wait_for(terminal_exit_sequence(xterm_settings())));
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// A paste start whose end never comes stops counting as a paste after kPasteTimeout: Esc works again.
TEST(TerminalConsole, APasteWithoutItsEndEndsAfterAWhile) {
    Pty pty;
    TerminalConsole con(xterm_settings(), pty.slave, pty.slave);
    pty.type("\x1b[200~ab\r");
    EXPECT_EQ(con.read_key(2s), 'a');
    EXPECT_EQ(con.read_key(2s), 'b');
    pty.take();
    EXPECT_EQ(con.read_key(kPasteTimeout + 300ms), std::nullopt);
    EXPECT_TRUE(pty.wait_for("\a"));  // the dropped CR: one beep when the paste ends
    pty.type("\x1b");
    EXPECT_EQ(con.read_key(2s), keys::Esc);
}

// While the terminal is too small, Ctrl-Q and a break end the program (the way out main takes for the stop
// box's Esc); other keys beep.
TEST(TerminalConsole, TooSmallCtrlQOrABreakEndsTheProgram) {
    for (const char* bytes : {"\x11", "\x03", "\x1b[113;5u"}) {
        Pty pty;
        pty.set_size(60, 20);
        TerminalConsole con(xterm_settings(), pty.slave, pty.slave);
        ASSERT_TRUE(con.too_small());
        ASSERT_TRUE(pty.wait_for("Ctrl-Q or Ctrl-C quits."));
        pty.type("x");
        EXPECT_EQ(con.read_key(100ms), std::nullopt);
        pty.type(bytes);
        try {
            con.read_key(2s);
            ADD_FAILURE() << "the wait went on";
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 0);
        }
    }
}

// Esc and Enter read together (a slow link, a multiplexer holding Esc) are Alt-Enter, which stands in for
// Ctrl-Enter, unless the terminal has said that it reports its Esc and Alt keys as sequences of their own
// (kitty's reply to the query of its flags, xterm's reply giving modifyOtherKeys 2): then they are Esc,
// then Enter.  Elsewhere Ctrl-Esc is typed as Alt-Esc, the key the program then names (unless the
// stand-ins are off).
TEST(TerminalConsole, EscAndEnterReadTogetherAreTwoKeysWhereTheTerminalReportsItsKeys) {
    struct Case {
        const char* terminal;
        std::string replies;  // to the query, which ends with the device attributes request
        std::vector<keys::Key> keys;
        bool ctrl_esc_as_alt_esc;
        bool alt_fallbacks = true;
    };
    const Case cases[] = {
        {"kitty", "\x1b[?29u\x1b[?62;c", {keys::Esc, keys::Enter}, false},
        {"xterm", "\x1b[>4;2m\x1b[?64;1;2c", {keys::Esc, keys::Enter}, false},
        {"xterm with modifyOtherKeys 1", "\x1b[>4;1m\x1b[?64;1;2c", {keys::CtrlEnter}, true},
        {"VTE, tmux, screen", "\x1b[?65;1;9c", {keys::CtrlEnter}, true},
        {"VTE, the stand-ins off", "\x1b[?65;1;9c", {keys::Esc, keys::Enter}, false, false},
    };
    for (const Case& c : cases) {
        Pty pty({{"\x1b[c", c.replies}});
        TerminalSettings settings = xterm_settings();
        settings.alt_fallbacks = c.alt_fallbacks;
        TerminalConsole con(settings, pty.slave, pty.slave);
        EXPECT_EQ(con.read_key(150ms), std::nullopt) << c.terminal;  // the replies come in meanwhile
        EXPECT_EQ(con.ctrl_esc_as_alt_esc(), c.ctrl_esc_as_alt_esc) << c.terminal;
        pty.type("\x1b\r");
        std::vector<keys::Key> got;
        while (auto k = con.read_key(200ms)) got.push_back(*k);
        EXPECT_EQ(got, c.keys) << c.terminal;
    }
}

// The cursor style the terminal answers to the start-up question comes back at the end, on every way out
// (here the normal one; the signals' below, in a child).
TEST(TerminalConsole, GivesBackTheCursorStyleTheTerminalHad) {
    struct Case {
        const char* terminal;
        std::string answer;
        const char* restored;
    };
    const Case cases[] = {
        {"xterm, steady block", "\x1bP1$r2 q\x1b\\", "\x1b[2 q"},
        {"xterm, blinking underline", "\x1bP1$r3 q\x1b\\", "\x1b[3 q"},
        {"kitty, as configured", "\x1bP1$r1 q\x1b\\", "\x1b[0 q"},
        {"VTE", "\x1bP1$r0 q\x1b\\", "\x1b[0 q"},
        {"no answer", "", "\x1b[0 q"},
    };
    for (const Case& c : cases) {
        Pty pty({{"\x1bP$q q\x1b\\", c.answer}});
        {
            TerminalConsole con(xterm_settings(), pty.slave, pty.slave);
            EXPECT_EQ(con.read_key(150ms), std::nullopt) << c.terminal;  // the answer comes in meanwhile
            pty.take();
        }
        ASSERT_TRUE(pty.wait_for("\x1b[?1049l")) << c.terminal;
        const std::string out = pty.take();
        EXPECT_NE(out.find(c.restored), std::string::npos) << c.terminal;
    }
}

TEST(TerminalConsole, LinuxConsoleBeep) {
    Pty pty;
    TerminalSettings s;
    s.term = "linux";
    TerminalConsole con(s, pty.slave, pty.slave);
    pty.take();
    con.beep();
    ASSERT_TRUE(pty.wait_for("\x1b[10;150]\x1b[11;160]\a\x1b[10]\x1b[11]"));
    con.restore();
    con.restore();  // a second time does nothing
}

// ---------------------------------------------------------------------------------------------------------
// The console in a real terminal (tmux), as a child process: this same test program, running the test
// below with HOMEINV_TERMINAL_CHILD set.  It shows a frame, then the code of each key it reads; 'q' ends
// it the way the mode says.

Frame child_frame(const std::string& line) {
    Frame f;
    auto put = [&](int row, int col, std::string_view bytes, std::uint8_t attr) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            f.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1) + i] =
                Cell{static_cast<std::uint8_t>(bytes[i]), attr};
    };
    put(1, 1, "\xC9" + std::string(20, '\xCD') + "\xBB", 0x1F);
    put(2, 1, "\xBA" + (line + std::string(20, ' ')).substr(0, 20) + "\xBA", 0x1F);
    put(3, 1, "\xC8" + std::string(20, '\xCD') + "\xBC", 0x1F);
    put(5, 1, "BLINK", 0x8E);
    put(6, 1, "BAR", 0x70);
    put(25, 80, "Z", 0x4E);
    return f;
}

TEST(TerminalChild, Run) {
    const char* mode = std::getenv("HOMEINV_TERMINAL_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as the child of the tmux tests";
    if (const char* pidfile = std::getenv("HOMEINV_TERMINAL_CHILD_PIDFILE")) {
        std::ofstream(pidfile) << ::getpid() << "\n";
    }
    TerminalConsole con;
    std::string line = "Key: none";
    try {
        for (;;) {
            con.present(child_frame(line));
            auto key = con.read_key(std::nullopt);
            if (!key) {
                if (con.take_break()) line = "BREAK";
                continue;
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "Key: %03X", *key);
            line = buf;
            if (*key != 'q') continue;
            if (std::strcmp(mode, "exit255") == 0) std::exit(255);
            if (std::strcmp(mode, "exit0") == 0) std::exit(0);  // nothing printed after the program
            if (std::strcmp(mode, "terminate") == 0) std::terminate();
            break;
        }
    } catch (const ProgramExit& e) {  // Ctrl-Q on the size notice, as main takes it
        con.restore();
        std::exit(e.code);
    }
}

// The child on a pseudo-terminal of this test, which answers the start-up question about the cursor style
// as xterm does for a steady block: a signal that ends the child gives that style back too.
TEST(TerminalChildOnAPty, ASignalGivesBackTheCursorStyle) {
    Pty pty({{std::string("\x1bP$q q\x1b\\"), std::string("\x1bP1$r2 q\x1b\\")}});
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--gtest_filter=TerminalChild.Run"};
    std::vector<std::string> env = {"HOMEINV_TERMINAL_CHILD=normal", "TERM=xterm-256color"};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "HOMEINV_", 8) != 0) env.push_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, pty.slave, fd);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(pty.wait_for("Key: none", 10s));
    std::this_thread::sleep_for(300ms);  // the answer is read in the child's first wait for a key
    pty.take();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    ASSERT_TRUE(pty.wait_for("\x1b[?1049l"));
    const std::string out = pty.take();
    EXPECT_NE(out.find("\x1b[2 q"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[0 q"), std::string::npos);
}

class TerminalInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    std::unique_ptr<test::TmuxSession> start(const std::string& mode,
                                             std::vector<std::pair<std::string, std::string>> env = {},
                                             std::vector<std::string> config = {}) {
        test::TmuxOptions o;
        o.command = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=TerminalChild.Run"};
        o.cwd = dir_.path();
        o.env = {{"HOMEINV_TERMINAL_CHILD", mode},
                 {"HOMEINV_TERMINAL_CHILD_PIDFILE", (dir_ / "pid").string()},
                 {"HOMEINV_ESC_TIMEOUT", "25"}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.unset_env = {"NO_COLOR"};
        o.config = std::move(config);
        auto s = std::make_unique<test::TmuxSession>(o);
        EXPECT_TRUE(s->wait_for_text("Key: none")) << s->screen();
        return s;
    }
    int child_pid() {
        int pid = 0;
        std::ifstream(dir_ / "pid") >> pid;
        return pid;
    }
    // The key code the child shows after these keys.
    std::string key_after(test::TmuxSession& s, const std::function<void()>& send) {
        s.send_key("-");  // a known key between, so each wait sees a fresh change
        EXPECT_TRUE(s.wait_for_text("Key: 02D"));
        send();
        s.wait_until([&] { return s.screen().find("Key: 02D") == std::string::npos; }, 2s);
        const std::string screen = s.screen();
        const auto at = screen.find("Key: ");
        return at == std::string::npos ? screen : screen.substr(at + 5, 3);
    }
    static void expect_restored(test::TmuxSession& s) {
        EXPECT_FALSE(s.alternate_screen());
        const std::string stty = s.stty_after_exit();
        std::set<std::string> words;
        std::istringstream in(stty);
        for (std::string w; in >> w;) words.insert(w);
        for (const char* flag : {"icanon", "echo", "isig", "ixon", "icrnl"})
            EXPECT_TRUE(words.count(flag)) << flag << " in\n" << stty;
        EXPECT_TRUE(s.cursor().visible);
    }
    test::TempDir dir_;
};

TEST_F(TerminalInTmux, ShowsGlyphsAndColours) {
    auto s = start("normal");
    const auto rows = s->screen_rows();
    ASSERT_GE(rows.size(), 25u);
    EXPECT_EQ(rows[0], "\u2554" + cp437_to_utf8(std::string(20, '\xCD')) + "\u2557");
    EXPECT_EQ(rows[1].substr(0, 12), "\u2551Key: none");
    EXPECT_EQ(rows[2], "\u255A" + cp437_to_utf8(std::string(20, '\xCD')) + "\u255D");
    EXPECT_TRUE(rows[24].ends_with("Z")) << rows[24];
    EXPECT_EQ(rows[24].size(), 80u);
    EXPECT_TRUE(s->alternate_screen());
    EXPECT_FALSE(s->cursor().visible);

    const std::string attrs = s->screen_with_attributes();
    EXPECT_NE(attrs.find("\x1b[97m\x1b[44m\u2554"), std::string::npos) << attrs.substr(0, 200);
    EXPECT_NE(attrs.find("\x1b[5m"), std::string::npos);              // blink
    EXPECT_NE(attrs.find("\x1b[30m\x1b[47mBAR"), std::string::npos);  // black on light grey
    EXPECT_NE(attrs.find("\x1b[93m\x1b[41mZ"), std::string::npos);    // yellow on red

    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_restored(*s);
}

TEST_F(TerminalInTmux, KeysThroughARealTerminal) {
    auto s = start("normal");
    struct Case {
        const char* what;
        std::function<void()> send;
        const char* code;
    };
    auto keys = [&](std::vector<std::string> k) { return [&s, k] { s->send_keys(k); }; };
    auto bytes = [&](std::string b) { return [&s, b] { s->send_bytes(b); }; };
    const Case cases[] = {
        {"Enter", keys({"Enter"}), "101"},
        {"C-Enter (extended keys)", keys({"C-Enter"}), "118"},
        {"C-Escape (extended keys)", keys({"C-Escape"}), "117"},
        {"Escape alone", keys({"Escape"}), "100"},
        {"M-Enter fallback", bytes("\x1b\r"), "118"},
        {"C-Home", keys({"C-Home"}), "11B"},
        {"C-PPage", keys({"C-PPage"}), "11C"},
        {"C-Right", keys({"C-Right"}), "11E"},
        {"C-Up", keys({"C-Up"}), "306"},
        {"M-Down", keys({"M-Down"}), "50D"},
        {"S-Up", keys({"S-Up"}), "106"},
        {"BTab", keys({"BTab"}), "114"},
        {"F1", keys({"F1"}), "801"},
        {"S-F1", keys({"S-F1"}), "E01"},
        {"C-F10", keys({"C-F10"}), "A0A"},
        {"M-F9", keys({"M-F9"}), "C09"},
        {"M-a", keys({"M-a"}), "441"},
        {"C-a", keys({"C-a"}), "241"},
        {"C-\\", keys({"C-\\"}), "25C"},
        {"C-z", keys({"C-z"}), "25A"},
        {"DC", keys({"DC"}), "110"},
        {"typed C-cedilla", [&s] { s->send_text("\u00C7"); }, "080"},
        {"urxvt Ctrl-Home bytes", bytes("\x1b[7^"), "11B"},
        {"kitty keypad * bytes", bytes("\x1b[57411u"), "104"},
        {"KP* (application keypad)", keys({"KP*"}), "104"},
        {"KPEnter", keys({"KPEnter"}), "101"},
        {"KP+ KP-", keys({"KP-"}), "02D"},
        {"KP5", keys({"KP5"}), "035"},
        {"a lone LF", bytes("\n"), "101"},
        {"Linux F1 bytes", bytes("\x1b[[A"), "801"},
        {"pasted text", bytes("\x1b[200~xy\x1b[201~"), "079"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_after(*s, c.send), c.code) << c.what;

    s->send_key("C-c");
    EXPECT_TRUE(s->wait_for_text("BREAK")) << s->screen();
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_restored(*s);
}

TEST_F(TerminalInTmux, TooSmallShowsANoticeUntilLargeEnough) {
    auto s = start("normal");
    s->send_key("a");
    ASSERT_TRUE(s->wait_for_text("Key: 061"));
    s->resize(60, 20);
    ASSERT_TRUE(s->wait_for_text("homeinv needs a terminal of at least 80x25;")) << s->screen();
    const auto rows = s->screen_rows();
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& r) {
                               return r.find("this one is 60x20. Ctrl-Q or Ctrl-C quits.") !=
                                      std::string::npos;
                           }),
              rows.end())
        << s->screen();
    s->send_key("b");  // dropped with a beep
    std::this_thread::sleep_for(100ms);
    s->resize(80, 25);
    ASSERT_TRUE(s->wait_for_text("Key: 061")) << s->screen();
    EXPECT_EQ(s->screen().find("needs a terminal"), std::string::npos);
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalInTmux, RestoredAfterExit255) {
    auto s = start("exit255");
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 255);
    expect_restored(*s);
}

TEST_F(TerminalInTmux, RestoredAfterSignals) {
    for (int sig : {SIGTERM, SIGQUIT, SIGPIPE, SIGSEGV, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        auto s = start("normal");
        ASSERT_EQ(::kill(child_pid(), sig), 0);
        const auto rc = s->wait_exit();
        ASSERT_TRUE(rc);
        if (sig != SIGSEGV) {
            EXPECT_EQ(*rc, 128 + sig);  // (a sanitizer may report a SEGV its own way)
        }
        EXPECT_NE(*rc, 0);
        if (sig == SIGHUP) {
            // After a hangup there is no terminal to write to: only its mode is given back.
            const std::string stty = s->stty_after_exit();
            EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
            EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
        } else {
            expect_restored(*s);
        }
    }
}

TEST_F(TerminalInTmux, RestoredAfterAnUncaughtException) {
    auto s = start("terminate");
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 128 + SIGABRT);
    expect_restored(*s);
}

TEST_F(TerminalInTmux, StopAndContinue) {
    auto s = start("normal");
    ASSERT_EQ(::kill(child_pid(), SIGTSTP), 0);
    EXPECT_TRUE(s->wait_until([&] { return !s->alternate_screen(); })) << "left the alternate screen";
    ASSERT_EQ(::kill(child_pid(), SIGCONT), 0);
    EXPECT_TRUE(s->wait_until([&] { return s->alternate_screen(); }));
    EXPECT_TRUE(s->wait_for_text("Key: none")) << s->screen();  // repainted
    s->send_key("a");
    EXPECT_TRUE(s->wait_for_text("Key: 061")) << "raw mode again";
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_restored(*s);
}

// Where the terminal has no alternate screen (GNU screen as it comes, tmux with alternate-screen off), the
// program's last screen is cleared when it ends, also after Ctrl-Q on the size notice: the shell's prompt
// comes at the top of a clean screen, not in the middle of the program's last one.
TEST_F(TerminalInTmux, WithoutAnAlternateScreenTheEndClearsTheScreen) {
    for (bool notice : {false, true}) {
        SCOPED_TRACE(notice ? "Ctrl-Q on the size notice" : "q");
        auto s = start("exit0", {}, {"set -g alternate-screen off"});
        EXPECT_FALSE(s->alternate_screen());
        if (notice) {
            s->resize(60, 20);
            ASSERT_TRUE(s->wait_for_text("quits.")) << s->screen();
            s->send_key("C-q");
        } else {
            s->send_key("q");
        }
        EXPECT_EQ(s->wait_exit(), 0);
        const std::string screen = s->screen();
        EXPECT_EQ(screen.find_first_not_of(" \n"), std::string::npos) << screen;
        EXPECT_EQ(s->cursor().row, 1);
        EXPECT_EQ(s->cursor().col, 1);
    }
}

// The same in GNU screen itself (altscreen off, as it comes), inside tmux: what the shell prints after the
// program stands on the first row.
TEST_F(TerminalInTmux, GnuScreenWithoutItsAlternateScreen) {
    if (std::system("screen -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU screen is not installed";
    const auto screens = dir_ / "screens";
    std::filesystem::create_directory(screens);
    std::filesystem::permissions(screens, std::filesystem::perms::owner_all);
    // autodetach off: the session ends with the tmux pane, not left behind detached.
    std::ofstream(dir_ / "screenrc") << "startup_message off\naltscreen off\nautodetach off\n";
    test::TmuxOptions o;
    const auto ended = dir_ / "ended";
    const std::string script =
        "\"$0\" --gtest_filter=TerminalChild.Run; echo AFTER-$?; touch \"$1\"; exec sleep 600";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    o.command = {"screen", "-c", (dir_ / "screenrc").string(), "sh", "-c", script, self, ended.string()};
    o.cwd = dir_.path();
    o.env = {{"HOMEINV_TERMINAL_CHILD", "exit0"}, {"SCREENDIR", screens.string()}};
    o.unset_env = {"NO_COLOR", "STY"};
    for (bool notice : {false, true}) {
        SCOPED_TRACE(notice ? "Ctrl-Q on the size notice" : "q");
        std::filesystem::remove(ended);
        test::TmuxSession s(o);
        ASSERT_TRUE(s.wait_for_text("Key: none")) << s.screen();
        if (notice) {
            s.resize(60, 20);
            ASSERT_TRUE(s.wait_for_text("quits.")) << s.screen();
            s.send_key("C-q");
        } else {
            s.send_key("q");
        }
        ASSERT_TRUE(s.wait_until([&] { return std::filesystem::exists(ended); })) << s.screen();
        ASSERT_TRUE(s.wait_for_text("FTER-0")) << s.screen();  // (the end of a row may break it in two)
        const auto rows = s.screen_rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "AFTER-0") << s.screen();
        EXPECT_EQ(s.screen().find("Key:"), std::string::npos) << s.screen();
        EXPECT_EQ(s.screen().find("quits."), std::string::npos) << s.screen();
    }
}

TEST_F(TerminalInTmux, NoColorKeepsReverseVideo) {
    auto s = start("normal", {{"NO_COLOR", "1"}});
    const std::string attrs = s->screen_with_attributes();
    const auto bar = attrs.find("BAR");
    ASSERT_NE(bar, std::string::npos);
    EXPECT_NE(attrs.substr(bar - 20, 20).find("7m"), std::string::npos) << attrs;  // reverse video
    EXPECT_EQ(attrs.find("44m"), std::string::npos);
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalInTmux, LinuxConsoleStaysOnTheMainScreen) {
    auto s = start("normal", {{"TERM", "linux"}});
    EXPECT_FALSE(s->alternate_screen());
    s->send_key("q");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_restored(*s);
}

}  // namespace
}  // namespace homeinv
