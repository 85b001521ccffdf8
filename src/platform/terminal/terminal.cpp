#include "platform/terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/program_exit.h"
#include "platform/terminal/raw_mode.h"

namespace homeinv {

namespace {

// A text in lines of at most `width` characters, broken after a ";" or "." where it can be, else between
// words (a word longer than the width stands alone).
std::vector<std::string> wrap_text(const std::string& text, int width) {
    // The pieces that may not be broken: the phrases, or the words of a phrase too long for a line.
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(";.", at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string phrase = text.substr(at, end - at);
        at = text.find_first_not_of(' ', end);
        if (at == std::string::npos) at = text.size();
        if (static_cast<int>(phrase.size()) <= width) {
            pieces.push_back(phrase);
            continue;
        }
        for (std::size_t w = 0; w < phrase.size();) {
            const std::size_t space = std::min(phrase.find(' ', w), phrase.size());
            pieces.push_back(phrase.substr(w, space - w));
            w = space + 1;
        }
    }
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& piece : pieces) {
        if (!line.empty() && static_cast<int>(line.size() + 1 + piece.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + piece;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// While the notice shows, the program's screens are out of reach: Ctrl-Q or a break ends the program the
// way the stop box's Esc does (main gives the terminal back and exits with 0).
[[noreturn]] void quit_from_the_notice() {
    throw ProgramExit{0};
}

}  // namespace

TerminalConsole::TerminalConsole(TerminalSettings settings, int in_fd, int out_fd)
    : settings_(std::move(settings)),
      in_fd_(in_fd),
      out_fd_(out_fd),
      decoder_(KeyDecoderOptions{settings_.alt_fallbacks}),
      renderer_(settings_.no_color, !settings_.linux_console()) {
    raw_mode::begin(in_fd, out_fd, terminal_enter_sequence(settings_), terminal_exit_sequence(settings_));
    if (const std::string query = terminal_query_sequence(settings_); !query.empty()) {
        decoder_.await_reply(Reply::KittyKeyboardFlags);
        decoder_.await_reply(Reply::ModifyOtherKeys);
        decoder_.await_reply(Reply::CursorStyle);
        decoder_.await_reply(Reply::DeviceAttributes);
        send(query);
    }
    update_size();
    repaint_all();
}

void TerminalConsole::take_reply(const KeyEvent& reply) {
    switch (reply.reply) {
        case Reply::KittyKeyboardFlags:
            if ((reply.value & 1) != 0) decoder_.set_keys_disambiguated(true);
            break;
        case Reply::ModifyOtherKeys:
            if (reply.value >= 2) decoder_.set_keys_disambiguated(true);
            break;
        case Reply::CursorStyle:
            raw_mode::set_exit_sequence(terminal_exit_sequence(settings_, reply.value));
            break;
        case Reply::DeviceAttributes:
            decoder_.forget_replies();  // the last answer: a terminal that gave no other has none to give
            break;
        case Reply::CursorPosition:
            break;
    }
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::restore() {
    if (restored_) return;
    restored_ = true;
    raw_mode::end();
}

void TerminalConsole::send(const std::string& bytes) {
    if (!bytes.empty() && !restored_) raw_mode::write_all(out_fd_, bytes.data(), bytes.size());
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
        // A blank screen with the notice in its middle, wrapped to the width there is.
        const std::vector<std::string> lines =
            wrap_text(size_notice_text(size_.cols, size_.rows), size_.cols);
        const int count = static_cast<int>(lines.size());
        std::string out = "\x1b[?25l\x1b[0m\x1b[2J";
        for (int i = 0; i < count; ++i) {
            const int len = static_cast<int>(lines[static_cast<std::size_t>(i)].size());
            const int col = len >= size_.cols ? 1 : (size_.cols - len) / 2 + 1;
            const int row = (size_.rows - count) / 2 + 1 + i;
            if (row > size_.rows) break;
            out += "\x1b[" + std::to_string(row < 1 ? 1 : row) + ";" + std::to_string(col) + "H" +
                   lines[static_cast<std::size_t>(i)].substr(0, static_cast<std::size_t>(size_.cols));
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
    if (!raw_mode::take_wakeups()) return;
    update_size();
    repaint_all();
}

bool TerminalConsole::pump(int timeout_ms) {
    const int wake_fd = raw_mode::wake_fd();
    pollfd pfds[2] = {{in_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(pfds, wake_fd >= 0 ? 2 : 1, timeout_ms);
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
    if (decoder_.in_paste() && Clock::now() - last_input_ >= kPasteTimeout) decoder_.end_paste();
}

bool TerminalConsole::settle_events() {
    if (decoder_.take_breaks()) note_break();
    while (const KeyEvent* e = decoder_.peek()) {
        if (e->type == KeyEvent::Type::Key && !too_small_) return true;
        if (e->type == KeyEvent::Type::Key && e->key == keys::CtrlQ) quit_from_the_notice();
        if (e->type == KeyEvent::Type::Key || e->type == KeyEvent::Type::Refused) beep();
        if (e->type == KeyEvent::Type::Reply) take_reply(*e);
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
        const bool decoded_break = decoder_.take_breaks();
        if (raw_mode::take_break_signal() || decoded_break) {
            note_break();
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
        if (decoder_.in_paste()) {  // a paste whose end does not come is ended after a while
            const auto paste_deadline = last_input_ + kPasteTimeout;
            if (now >= paste_deadline) {
                decoder_.end_paste();
                continue;
            }
            if (!wait || paste_deadline - now < *wait) wait = paste_deadline - now;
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

bool TerminalConsole::ctrl_esc_as_alt_esc() const {
    if (!settings_.alt_fallbacks || decoder_.keys_disambiguated()) return false;
    if (settings_.linux_console()) {
        char arg = 6;  // TIOCL_GETSHIFTSTATE, as with_console_modifiers() reads it
        return ::ioctl(in_fd_, TIOCLINUX, &arg) != 0;
    }
    return true;
}

bool TerminalConsole::key_waiting() {
    if (restored_) return false;
    while (pump(0)) {
    }
    expire_escape_if_due();
    if (raw_mode::take_break_signal()) note_break();
    return settle_events();
}

void TerminalConsole::note_break() {
    if (too_small_) quit_from_the_notice();
    break_noted_ = true;
}

void TerminalConsole::drop_typed_keys() {
    if (restored_) return;
    for (;;) {
        while (pump(0)) {
        }
        expire_escape_if_due();
        if (raw_mode::take_break_signal() || decoder_.take_breaks()) break_noted_ = true;
        while (const std::optional<KeyEvent> e = decoder_.next()) {
            if (e->type == KeyEvent::Type::Reply) take_reply(*e);
        }
        if (!decoder_.holding()) return;
        // Part of a key has come (an Esc that may begin a chord or a sequence): the rest is waited for.
        const auto left = last_input_ + settings_.esc_timeout - Clock::now();
        pump(static_cast<int>(
            std::max<Clock::rep>(1, std::chrono::ceil<std::chrono::milliseconds>(left).count())));
    }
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
    if (decoder_.take_breaks()) note_break();
    if (raw_mode::take_break_signal()) note_break();
    const bool b = break_noted_;
    break_noted_ = false;
    return b;
}

}  // namespace homeinv
