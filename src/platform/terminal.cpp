#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/cp437.h"

namespace homeinv {

// ---------------------------------------------------------------------------------------------------------
// Colours

int pc_to_ansi_colour(int pc) {
    return (pc & 0b1010) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

namespace {

// The CGA palette, for telling which of two colours is lighter.
constexpr std::array<std::array<int, 3>, 16> kPalette = {{{0, 0, 0},
                                                          {0, 0, 170},
                                                          {0, 170, 0},
                                                          {0, 170, 170},
                                                          {170, 0, 0},
                                                          {170, 0, 170},
                                                          {170, 85, 0},
                                                          {170, 170, 170},
                                                          {85, 85, 85},
                                                          {85, 85, 255},
                                                          {85, 255, 85},
                                                          {85, 255, 255},
                                                          {255, 85, 85},
                                                          {255, 85, 255},
                                                          {255, 255, 85},
                                                          {255, 255, 255}}};

int luma(int pc) {
    const auto& c = kPalette[static_cast<std::size_t>(pc & 15)];
    return 299 * c[0] + 587 * c[1] + 114 * c[2];
}

// The SGR strings of the 256 attributes, and for each attribute the index of the first attribute with
// the same string (so that attributes that look alike do not resend it).
struct SgrTable {
    std::array<std::string, 256> text;
    std::array<int, 256> same_as{};
    explicit SgrTable(bool no_color) {
        for (int a = 0; a < 256; ++a) {
            text[static_cast<std::size_t>(a)] = sgr_for_attr(static_cast<std::uint8_t>(a), no_color);
            same_as[static_cast<std::size_t>(a)] = a;
            for (int b = 0; b < a; ++b) {
                if (text[static_cast<std::size_t>(b)] == text[static_cast<std::size_t>(a)]) {
                    same_as[static_cast<std::size_t>(a)] = b;
                    break;
                }
            }
        }
    }
};

const SgrTable& sgr_table(bool no_color) {
    static const SgrTable colour(false);
    static const SgrTable plain(true);
    return no_color ? plain : colour;
}

struct GlyphTable {
    std::array<std::string, 256> utf8;
    GlyphTable() {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            utf8[static_cast<std::size_t>(b)] = cp437_to_utf8(std::string_view(&c, 1));
        }
    }
};

const GlyphTable& glyph_table() {
    static const GlyphTable table;
    return table;
}

void append_number(std::string& out, int n) {
    out += std::to_string(n);
}

}  // namespace

std::string sgr_for_attr(std::uint8_t attr, bool no_color) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool blink = (attr & 0x80) != 0;
    std::string s = "\x1b[0";
    if (blink) s += ";5";
    if (no_color) {
        if (luma(bg) > luma(fg)) s += ";7";
    } else {
        s += ';';
        append_number(s, (fg & 8 ? 90 : 30) + pc_to_ansi_colour(fg & 7));
        s += ';';
        append_number(s, 40 + pc_to_ansi_colour(bg));
    }
    s += 'm';
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// Frame diff

FrameRenderer::FrameRenderer(bool no_color, bool cursor_shapes)
    : no_color_(no_color), cursor_shapes_(cursor_shapes) {}

void FrameRenderer::invalidate() {
    valid_ = false;
}

void FrameRenderer::move_to(std::string& out, int row, int col) {
    if (row == row_ && col == col_) return;
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, col);
    out += 'H';
    row_ = row;
    col_ = col;
}

std::string FrameRenderer::render(const Frame& frame) {
    // Changed cells closer than this are sent together: rewriting a few equal cells is cheaper than a
    // cursor movement.
    constexpr int kGap = 3;
    const SgrTable& sgr = sgr_table(no_color_);
    const GlyphTable& glyphs = glyph_table();
    std::string out;
    const bool full = !valid_;
    if (full) {
        out += "\x1b[?25l\x1b[0m\x1b[2J";
        cursor_shown_ = false;
        cursor_shape_ = -1;
        sgr_ = -1;
        row_ = col_ = 0;
    }
    bool hidden_for_drawing = false;
    for (int r = 0; r < kRows; ++r) {
        const auto& next = frame.cells[static_cast<std::size_t>(r)];
        const auto& shown = front_.cells[static_cast<std::size_t>(r)];
        int c = 0;
        while (c < kCols) {
            if (!full && next[static_cast<std::size_t>(c)] == shown[static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            // A run from c to end (inclusive), extended over short gaps of equal cells.
            int end = c;
            for (int j = c + 1; j < kCols && j - end - 1 <= kGap; ++j) {
                if (full || next[static_cast<std::size_t>(j)] != shown[static_cast<std::size_t>(j)]) end = j;
            }
            if (cursor_shown_ && !hidden_for_drawing) {
                out += "\x1b[?25l";  // no cursor flying over the screen while it changes
                cursor_shown_ = false;
                hidden_for_drawing = true;
            }
            move_to(out, r + 1, c + 1);
            for (int k = c; k <= end; ++k) {
                const Cell cell = next[static_cast<std::size_t>(k)];
                const int look = sgr.same_as[cell.attr];
                if (look != sgr_) {
                    out += sgr.text[cell.attr];
                    sgr_ = look;
                }
                out += glyphs.utf8[cell.ch];
            }
            // Autowrap is off: after the last column the cursor stays on it.
            col_ = end + 2 <= kCols ? end + 2 : 0;
            if (col_ == 0) row_ = 0;
            c = end + 1;
        }
    }
    front_.cells = frame.cells;
    valid_ = true;
    if (frame.cursor_visible) {
        const int row = frame.cursor_row < 1 ? 1 : (frame.cursor_row > kRows ? kRows : frame.cursor_row);
        const int col = frame.cursor_col < 1 ? 1 : (frame.cursor_col > kCols ? kCols : frame.cursor_col);
        move_to(out, row, col);
        const int shape = frame.cursor_insert ? 1 : 0;
        if (cursor_shapes_ && shape != cursor_shape_) {
            out += shape ? "\x1b[2 q" : "\x1b[4 q";  // steady block / steady underline
            cursor_shape_ = shape;
        }
        if (!cursor_shown_) {
            out += "\x1b[?25h";
            cursor_shown_ = true;
        }
    } else if (cursor_shown_) {
        out += "\x1b[?25l";
        cursor_shown_ = false;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Settings and sequences

TerminalSettings TerminalSettings::from_environment() {
    TerminalSettings s;
    if (const char* t = std::getenv("TERM")) s.term = t;
    const char* nc = std::getenv("NO_COLOR");
    s.no_color = nc != nullptr && *nc != '\0';
    s.esc_timeout = esc_timeout_from_environment();
    if (const char* f = std::getenv("HOMEINV_ALT_FALLBACKS")) s.alt_fallbacks = std::strcmp(f, "0") != 0;
    return s;
}

bool TerminalSettings::linux_console() const {
    return term.starts_with("linux");
}

std::string terminal_enter_sequence(const TerminalSettings& settings) {
    if (settings.linux_console()) return "\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
    return "\x1b[?1049h"             // alternate screen
           "\x1b[?1036s\x1b[?1036h"  // Alt sends ESC (xterm)
           "\x1b[>4;2m"              // modifyOtherKeys 2: Ctrl-Enter, Ctrl-Esc...
           "\x1b[>1u"     // kitty keyboard protocol: disambiguate (on the alternate screen's stack)
           "\x1b[?2004h"  // bracketed paste
           "\x1b[?25l"    // cursor hidden
           "\x1b[?7l"     // no autowrap: the last cell can be written
           "\x1b[0m\x1b[2J";
}

std::string terminal_exit_sequence(const TerminalSettings& settings) {
    if (settings.linux_console()) return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2J\x1b[H";
    return "\x1b[?2004l\x1b[<u\x1b[>4m\x1b[?1036r\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";
}

std::string size_notice_text(int cols, int rows) {
    return "homeinv needs a terminal of 80x25; this one is " + std::to_string(cols) + "x" +
           std::to_string(rows);
}

keys::Key apply_linux_shift_state(keys::Key key, int state) {
    constexpr int kShift = 1;
    constexpr int kCtrl = 4;
    if (state & kCtrl) {
        switch (key) {
            case keys::Enter:
                return keys::CtrlEnter;
            case keys::Esc:
                return keys::CtrlEsc;
            case keys::Home:
                return keys::CtrlHome;
            case keys::End:
                return keys::CtrlEnd;
            case keys::PgUp:
                return keys::CtrlPgUp;
            case keys::PgDn:
                return keys::CtrlPgDn;
            case keys::Left:
                return keys::CtrlLeft;
            case keys::Right:
                return keys::CtrlRight;
            default:
                break;
        }
    }
    if ((state & kShift) && key == keys::Tab) return keys::ShiftTab;
    return key;
}

std::optional<std::string> fullscreen_refusal(const char* term, int in_fd, int out_fd) {
    if (term != nullptr && std::strcmp(term, "dumb") == 0) {
        return std::string(
            "homeinv: this terminal (TERM=dumb) cannot draw the program's screens; "
            "run it in a terminal such as xterm, or use the subcommands");
    }
    if (!isatty(in_fd) || !isatty(out_fd)) {
        return std::string("homeinv: the screens need a terminal on standard input and output");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Process-wide terminal state, reachable from signal handlers (which may only use async-signal-safe
// calls: write, tcsetattr, sigaction, sigprocmask, raise).

namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE};
constexpr int kAllSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,
                               SIGABRT, SIGPIPE, SIGTSTP, SIGCONT, SIGINT, SIGWINCH};

struct Global {
    volatile std::sig_atomic_t active = 0;      // a TerminalConsole exists
    volatile std::sig_atomic_t raw = 0;         // the terminal is in our mode now
    volatile std::sig_atomic_t break_flag = 0;  // SIGINT
    volatile std::sig_atomic_t resize_flag = 0;
    volatile std::sig_atomic_t resume_flag = 0;
    int in_fd = 0;
    int out_fd = 1;
    int pipe_r = -1;
    int pipe_w = -1;
    termios saved{};
    termios raw_mode{};
    char enter[256]{};
    std::size_t enter_len = 0;
    char exit_seq[256]{};
    std::size_t exit_len = 0;
    struct sigaction old[64]{};
    bool installed[64]{};
    bool atexit_done = false;
    std::terminate_handler old_terminate = nullptr;
};

Global g;

void write_all_raw(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                if (::poll(&pfd, 1, 1000) > 0) continue;
            }
            return;  // the terminal is gone: nothing more to do with it
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void wake() {
    if (g.pipe_w >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t ignored = ::write(g.pipe_w, &b, 1);
    }
}

// Back to the terminal's own mode, from anywhere (signal handlers included).
void leave_raw_async(bool send_sequence) {
    if (!g.raw) return;
    g.raw = 0;
    if (send_sequence) write_all_raw(g.out_fd, g.exit_seq, g.exit_len);
    ::tcsetattr(g.in_fd, TCSANOW, &g.saved);
}

void enter_raw_async() {
    ::tcsetattr(g.in_fd, TCSADRAIN, &g.raw_mode);
    write_all_raw(g.out_fd, g.enter, g.enter_len);
    g.raw = 1;
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    leave_raw_async(sig != SIGHUP);  // after a hangup there is no terminal to write to
    // The action in place before ours (normally the default), then the signal again: it is delivered
    // when this handler returns.
    ::sigaction(sig, &g.old[sig], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

void install(int sig, void (*handler)(int));

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    leave_raw_async(true);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);  // stops here until SIGCONT
    install(sig, on_stop_signal);
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (g.active) {
        if (g.raw) {
            ::tcsetattr(g.in_fd, TCSADRAIN, &g.raw_mode);  // the shell may have changed the mode meanwhile
        } else {
            enter_raw_async();
        }
        g.resume_flag = 1;
        wake();
    }
    errno = saved_errno;
}

void on_interrupt(int) {
    const int saved_errno = errno;
    g.break_flag = 1;
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    const int saved_errno = errno;
    g.resize_flag = 1;
    wake();
    errno = saved_errno;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = (sig == SIGINT || sig == SIGWINCH || sig == SIGCONT) ? SA_RESTART : 0;
    ::sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    for (int sig : kAllSignals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup, a SIGPIPE set aside) stays ignored.
        if (old.sa_handler == SIG_IGN && sig != SIGCONT && sig != SIGWINCH) continue;
        g.old[sig] = old;
        g.installed[sig] = true;
    }
    for (int sig : kFatalSignals) {
        if (g.installed[sig]) install(sig, on_fatal_signal);
    }
    if (g.installed[SIGTSTP]) install(SIGTSTP, on_stop_signal);
    if (g.installed[SIGCONT]) install(SIGCONT, on_continue);
    if (g.installed[SIGINT]) install(SIGINT, on_interrupt);
    if (g.installed[SIGWINCH]) install(SIGWINCH, on_resize);
}

void uninstall_handlers() {
    for (int sig : kAllSignals) {
        if (!g.installed[sig]) continue;
        ::sigaction(sig, &g.old[sig], nullptr);
        g.installed[sig] = false;
    }
}

// The normal way back: the exit sequence, then swallowing late replies and keys still arriving (a CPR
// request marks the end of them), then the saved mode.
void leave_raw_normally() {
    if (!g.raw) return;
    write_all_raw(g.out_fd, g.exit_seq, g.exit_len);
    const char request[] = "\x1b[6n";
    write_all_raw(g.out_fd, request, sizeof request - 1);
    KeyDecoder drain;
    drain.await_reply(Reply::CursorPosition);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{g.in_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        const ssize_t n = ::read(g.in_fd, buf, sizeof buf);
        if (n <= 0) break;
        drain.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto e = drain.next()) {
            if (e->type == KeyEvent::Type::Reply) done = true;
        }
    }
    g.raw = 0;
    ::tcsetattr(g.in_fd, TCSADRAIN, &g.saved);
    ::tcflush(g.in_fd, TCIFLUSH);
}

void restore_at_exit() {
    leave_raw_normally();
}

[[noreturn]] void restore_on_terminate() {
    leave_raw_async(true);
    if (g.old_terminate) g.old_terminate();
    std::abort();
}

void copy_sequence(const std::string& s, char* dst, std::size_t cap, std::size_t* len) {
    *len = s.size() < cap ? s.size() : cap;
    std::memcpy(dst, s.data(), *len);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The console

TerminalConsole::TerminalConsole(TerminalSettings settings, int in_fd, int out_fd)
    : settings_(std::move(settings)),
      in_fd_(in_fd),
      out_fd_(out_fd),
      decoder_(KeyDecoderOptions{settings_.alt_fallbacks}),
      renderer_(settings_.no_color, !settings_.linux_console()) {
    if (g.active) throw std::logic_error("a terminal console is already active");
    termios saved{};
    if (::tcgetattr(in_fd, &saved) != 0) throw std::runtime_error("standard input is not a terminal");
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");

    g.in_fd = in_fd;
    g.out_fd = out_fd;
    g.pipe_r = fds[0];
    g.pipe_w = fds[1];
    g.saved = saved;
    g.raw_mode = saved;
    g.raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    g.raw_mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    g.raw_mode.c_cc[VMIN] = 1;
    g.raw_mode.c_cc[VTIME] = 0;
    copy_sequence(terminal_enter_sequence(settings_), g.enter, sizeof g.enter, &g.enter_len);
    copy_sequence(terminal_exit_sequence(settings_), g.exit_seq, sizeof g.exit_seq, &g.exit_len);
    g.break_flag = 0;
    g.resize_flag = 0;
    g.resume_flag = 0;

    // The ways back are in place before the terminal leaves its own mode.
    install_handlers();
    if (!g.atexit_done) {
        std::atexit(restore_at_exit);
        g.atexit_done = true;
    }
    g.old_terminate = std::set_terminate(restore_on_terminate);
    g.active = 1;
    enter_raw_async();

    update_size();
    repaint_all();
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::restore() {
    if (restored_) return;
    restored_ = true;
    leave_raw_normally();
    g.active = 0;
    uninstall_handlers();
    std::set_terminate(g.old_terminate);
    if (g.pipe_r >= 0) ::close(g.pipe_r);
    if (g.pipe_w >= 0) ::close(g.pipe_w);
    g.pipe_r = g.pipe_w = -1;
}

void TerminalConsole::send(const std::string& bytes) {
    if (!bytes.empty() && !restored_) write_all_raw(out_fd_, bytes.data(), bytes.size());
}

void TerminalConsole::update_size() {
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        size_ = Size{ws.ws_col, ws.ws_row};
    } else {
        size_ = Size{kCols, kRows};  // cannot tell: assume the screen fits
    }
    too_small_ = size_.cols < kCols || size_.rows < kRows;
}

void TerminalConsole::repaint_all() {
    renderer_.invalidate();
    if (too_small_) {
        // A blank screen with the notice in its middle; on a narrow one the notice takes two lines.
        std::string text = size_notice_text(size_.cols, size_.rows);
        std::string lines[2] = {text, {}};
        if (static_cast<int>(text.size()) > size_.cols) {
            const auto cut = text.find("; ");
            lines[0] = text.substr(0, cut + 1);
            lines[1] = text.substr(cut + 2);
        }
        const int count = lines[1].empty() ? 1 : 2;
        std::string out = "\x1b[?25l\x1b[0m\x1b[2J";
        for (int i = 0; i < count; ++i) {
            const int len = static_cast<int>(lines[i].size());
            const int col = len >= size_.cols ? 1 : (size_.cols - len) / 2 + 1;
            const int row = (size_.rows - count) / 2 + 1 + i;
            out += "\x1b[" + std::to_string(row < 1 ? 1 : row) + ";" + std::to_string(col) + "H" + lines[i];
        }
        send(out);
        return;
    }
    if (have_frame_) {
        send(renderer_.render(back_));
    } else {
        send(renderer_.render(Frame{}));
    }
}

void TerminalConsole::present(const Frame& frame) {
    back_ = frame;
    have_frame_ = true;
    handle_wakeups();
    if (too_small_ || restored_) return;  // the notice stays until the terminal is large enough
    send(renderer_.render(frame));
}

void TerminalConsole::handle_wakeups() {
    if (g.pipe_r >= 0) {
        char buf[64];
        while (::read(g.pipe_r, buf, sizeof buf) > 0) {
        }
    }
    const bool resumed = g.resume_flag != 0;
    const bool resized = g.resize_flag != 0;
    if (!resumed && !resized) return;
    g.resume_flag = 0;
    g.resize_flag = 0;
    update_size();
    repaint_all();
}

bool TerminalConsole::pump(int timeout_ms) {
    pollfd pfds[2] = {{in_fd_, POLLIN, 0}, {g.pipe_r, POLLIN, 0}};
    const int r = ::poll(pfds, g.pipe_r >= 0 ? 2 : 1, timeout_ms);
    if (r < 0) {
        if (errno == EINTR) return true;
        throw TerminalLost("the terminal cannot be read");
    }
    if (r == 0) return false;
    if (pfds[0].revents != 0) {
        char buf[4096];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            last_input_ = Clock::now();
            decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            throw TerminalLost("the terminal was closed");
        }
    }
    handle_wakeups();
    return true;
}

void TerminalConsole::expire_escape_if_due() {
    if (decoder_.holding() && Clock::now() - last_input_ >= settings_.esc_timeout) decoder_.expire();
}

bool TerminalConsole::settle_events() {
    if (decoder_.take_breaks()) break_noted_ = true;
    while (const KeyEvent* e = decoder_.peek()) {
        if (e->type == KeyEvent::Type::Key && !too_small_) return true;
        if (e->type == KeyEvent::Type::Key || e->type == KeyEvent::Type::Refused) beep();
        decoder_.next();
    }
    return false;
}

std::optional<keys::Key> TerminalConsole::read_key(std::optional<std::chrono::milliseconds> timeout) {
    if (restored_) throw TerminalLost("the terminal has been given back");
    const auto start = Clock::now();
    for (;;) {
        handle_wakeups();
        // A break ends the wait, ahead of any key typed before it.
        if (decoder_.take_breaks() || g.break_flag) {
            g.break_flag = 0;
            break_noted_ = true;
            return std::nullopt;
        }
        if (settle_events()) return with_console_modifiers(decoder_.next()->key);

        const auto now = Clock::now();
        std::optional<Clock::duration> wait;
        if (timeout) {
            if (now - start >= *timeout) return std::nullopt;
            wait = *timeout - (now - start);
        }
        if (decoder_.holding()) {
            const auto esc_deadline = last_input_ + settings_.esc_timeout;
            if (now >= esc_deadline) {
                decoder_.expire();
                continue;
            }
            if (!wait || esc_deadline - now < *wait) wait = esc_deadline - now;
        }
        int ms = -1;
        if (wait) {
            const auto w = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
            ms = w > 60'000 ? 60'000 : static_cast<int>(w);
        }
        pump(ms);
    }
}

keys::Key TerminalConsole::with_console_modifiers(keys::Key key) const {
    if (!settings_.linux_console()) return key;
    char arg = 6;  // TIOCL_GETSHIFTSTATE; fails off a local virtual console, which leaves the key as it is
    if (::ioctl(in_fd_, TIOCLINUX, &arg) != 0) return key;
    return apply_linux_shift_state(key, static_cast<unsigned char>(arg));
}

bool TerminalConsole::key_waiting() {
    if (restored_) return false;
    while (pump(0)) {
    }
    expire_escape_if_due();
    if (g.break_flag) {
        g.break_flag = 0;
        break_noted_ = true;
    }
    return settle_events();
}

void TerminalConsole::beep() {
    if (restored_) return;
    if (settings_.linux_console()) {
        // 150 Hz for 160 ms, then the console's defaults again for anyone else.
        send("\x1b[10;150]\x1b[11;160]\a\x1b[10]\x1b[11]");
    } else {
        send("\a");
    }
}

bool TerminalConsole::take_break() {
    if (!restored_) {
        while (pump(0)) {
        }
    }
    if (decoder_.take_breaks()) break_noted_ = true;
    if (g.break_flag) {
        g.break_flag = 0;
        break_noted_ = true;
    }
    const bool b = break_noted_;
    break_noted_ = false;
    return b;
}

}  // namespace homeinv
