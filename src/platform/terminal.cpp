/*
 * Drives a terminal as a Console. Frames go out through renderer_, which sends only what differs,
 * and input bytes go through decoder_, which turns them into queued events. pump() does the
 * polling and reading, and settle_events() works off replies and refused input until a key is at
 * the head of the queue. Breaks are gathered in break_noted_ until take_break() reports and clears
 * them. Once restored_ is set, nothing more is sent and read_key() throws.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/raw_mode.h"

namespace homeinv {

// decoder_ and renderer_ are built from settings_, not from the moved-from parameter, so settings_
// has to stay declared before them.
TerminalConsole::TerminalConsole(TerminalSettings settings, int in_fd, int out_fd)
    : settings_(std::move(settings)),
      in_fd_(in_fd),
      out_fd_(out_fd),
      decoder_(KeyDecoderOptions{settings_.alt_fallbacks}),
      renderer_(settings_.no_color, !settings_.linux_console()) {
    raw_mode::begin(in_fd, out_fd, terminal_enter_sequence(settings_), terminal_exit_sequence(settings_));
    if (const std::string query = terminal_query_sequence(settings_); !query.empty()) {
        // The answers arrive on the input among the typed keys, so the decoder is told to expect
        // them before the query goes out.
        decoder_.await_reply(Reply::KittyKeyboardFlags);
        decoder_.await_reply(Reply::ModifyOtherKeys);
        decoder_.await_reply(Reply::DeviceAttributes);
        send(query);
    }
    update_size();
    repaint_all();
}

void TerminalConsole::take_reply(const KeyEvent& reply) {
    switch (reply.reply) {
        case Reply::KittyKeyboardFlags:
            // Bit 0 of the flags is the one that matters, so a value of 5 counts and a value of 2
            // does not.
            if ((reply.value & 1) != 0) decoder_.set_keys_disambiguated(true);
            break;
        case Reply::ModifyOtherKeys:
            if (reply.value >= 2) decoder_.set_keys_disambiguated(true);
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
    // Set before the terminal is given back, so a later call, such as the destructor's after an
    // explicit restore(), does nothing.
    restored_ = true;
    raw_mode::end();
}

void TerminalConsole::send(const std::string& bytes) {
    if (!bytes.empty() && !restored_) raw_mode::write_all(out_fd_, bytes.data(), bytes.size());
}

void TerminalConsole::update_size() {
    winsize ws{};
    // A terminal may report success with a size of 0 by 0, which is treated like a failure.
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
            // The cut falls between the two characters found: the semicolon stays on the first
            // line and the space is dropped.
            lines[0] = text.substr(0, cut + 1);
            lines[1] = text.substr(cut + 2);
        }
        const int count = lines[1].empty() ? 1 : 2;
        std::string out = "\x1b[?25l\x1b[0m\x1b[2J";
        for (int i = 0; i < count; ++i) {
            const int len = static_cast<int>(lines[i].size());
            // Columns count from 1: 30 characters on 70 columns start at (70 - 30) / 2 + 1 = 21. A
            // line as wide as the screen or wider starts at 1.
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
    // The frame is kept before the wakeups are handled, because a pending resize repaints from
    // back_ and would otherwise show the previous frame.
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

// True means "look again", not "a key came": it is also returned after an interrupted poll or a
// wakeup. Throws TerminalLost when the input ends or fails.
bool TerminalConsole::pump(int timeout_ms) {
    const int wake_fd = raw_mode::wake_fd();
    pollfd pfds[2] = {{in_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(pfds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (r < 0) {
        if (errno == EINTR) return true;
        throw TerminalLost("the terminal cannot be read");
    }
    if (r == 0) return false;
    // Any event counts, not just POLLIN, so that a hangup leads to the read() that detects it.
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
    // An Esc byte may be a key or the start of a longer sequence. The decoder holds it until
    // esc_timeout has passed since the last input.
    if (decoder_.holding() && Clock::now() - last_input_ >= settings_.esc_timeout) decoder_.expire();
}

bool TerminalConsole::settle_events() {
    if (decoder_.take_breaks()) break_noted_ = true;
    while (const KeyEvent* e = decoder_.peek()) {
        // While the notice covers the screen, keys are dropped with a beep, as the user cannot see
        // what they would act on.
        if (e->type == KeyEvent::Type::Key && !too_small_) return true;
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
        // The decoder's breaks were taken above, outside the ||, so a signal arriving at the same
        // time does not leave them behind. break_noted_ lets the caller tell this empty result
        // from a timeout.
        if (raw_mode::take_break_signal() || decoded_break) {
            break_noted_ = true;
            return std::nullopt;
        }
        if (settle_events()) return with_console_modifiers(decoder_.next()->key);

        const auto now = Clock::now();
        std::optional<Clock::duration> wait;
        if (timeout) {
            // Measured from the start of the call, so replies and resizes that wake the loop do
            // not lengthen the wait.
            if (now - start >= *timeout) return std::nullopt;
            wait = *timeout - (now - start);
        }
        if (decoder_.holding()) {
            const auto esc_deadline = last_input_ + settings_.esc_timeout;
            if (now >= esc_deadline) {
                decoder_.expire();
                // Goes round again so that settle_events() picks up the key the expired Esc has
                // become.
                continue;
            }
            if (!wait || esc_deadline - now < *wait) wait = esc_deadline - now;
        }
        int ms = -1;
        if (wait) {
            // Rounded up: 0.4 ms becomes 1. Rounded down it would be 0, and the loop would spin
            // until the deadline.
            const auto w = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
            // A longer wait is split: 90 s polls for 60 s, then the loop works out the remaining
            // 30.
            ms = w > 60'000 ? 60'000 : static_cast<int>(w);
        }
        pump(ms);
    }
}

keys::Key TerminalConsole::with_console_modifiers(keys::Key key) const {
    if (!settings_.linux_console()) return key;
    char arg = 6;  // TIOCL_GETSHIFTSTATE; fails off a local virtual console, which leaves the key as it is
    // The same byte carries the request in and the shift state out.
    if (::ioctl(in_fd_, TIOCLINUX, &arg) != 0) return key;
    return apply_linux_shift_state(key, static_cast<unsigned char>(arg));
}

bool TerminalConsole::key_waiting() {
    if (restored_) return false;
    // Reads until nothing is left. The keys stay queued in the decoder for read_key().
    while (pump(0)) {
    }
    expire_escape_if_due();
    if (raw_mode::take_break_signal()) break_noted_ = true;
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
        // Input is drained first so that a break typed behind unread keys is noticed; those keys
        // stay queued. Several breaks are reported as one.
        while (pump(0)) {
        }
    }
    if (decoder_.take_breaks()) break_noted_ = true;
    if (raw_mode::take_break_signal()) break_noted_ = true;
    const bool b = break_noted_;
    break_noted_ = false;
    return b;
}

}  // namespace homeinv
