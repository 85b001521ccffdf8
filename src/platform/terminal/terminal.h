// The real console: a VT-style terminal on file descriptors 0 and 1.
//
// The terminal files are the only code that knows termios and escape sequences.  This console puts the
// terminal in raw mode on the alternate screen (raw_mode.h, which also gives the terminal back as it found
// it on every way out: destructor, exit(), an uncaught exception, and the signals that end or stop the
// program), shows the 80x25 frames the run-time library presents (frame_renderer.h: only the cells that
// changed, one write per frame; cell_encoding.h: code page 437 through the Unicode table, PC attributes as
// SGR colours), and decodes the keyboard with KeyDecoder, as the settings from the environment say
// (terminal_settings.h).
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/console/console.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_settings.h"

namespace homeinv {

// The terminal went away (end of input, or an error reading it).
struct TerminalLost : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TerminalConsole : public Console {
  public:
    // Enters full-screen use at once.  Only one may exist at a time.  Throws std::runtime_error when the
    // descriptors are not a terminal.
    explicit TerminalConsole(TerminalSettings settings = TerminalSettings::from_environment(), int in_fd = 0,
                             int out_fd = 1);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present(const Frame& frame) override;
    std::optional<keys::Key> read_key(std::optional<std::chrono::milliseconds> timeout) override;
    bool key_waiting() override;
    void beep() override;
    bool take_break() override;
    void drop_typed_keys() override;
    // True unless the terminal has said that it reports its keys as sequences of their own (kitty's flags,
    // modifyOtherKeys 2) or the Linux console's shift state can be read; false with the stand-ins off.
    bool ctrl_esc_as_alt_esc() const override;

    // Gives the terminal back (main does this before printing a fatal error report).  Safe to call more
    // than once; the console is unusable afterwards.
    void restore();

    struct Size {
        int cols = 80;
        int rows = 25;
    };
    Size size() const { return size_; }
    bool too_small() const { return too_small_; }

  private:
    using Clock = std::chrono::steady_clock;

    bool pump(int timeout_ms);  // one poll() and read; false when it timed out
    void handle_wakeups();
    void update_size();
    void repaint_all();
    // Acts on decoded events up to the first key, which it leaves queued; true when there is one.
    bool settle_events();
    // Acts on the terminal's answer to the start-up questions (terminal_query_sequence).
    void take_reply(const KeyEvent& reply);
    void expire_escape_if_due();
    // A break from the keyboard or SIGINT: noted for take_break(), or, while the size notice shows, the
    // end of the program.
    void note_break();
    void send(const std::string& bytes);
    keys::Key with_console_modifiers(keys::Key key) const;

    TerminalSettings settings_;
    int in_fd_;
    int out_fd_;
    KeyDecoder decoder_;
    FrameRenderer renderer_;
    Frame back_{};
    bool have_frame_ = false;
    Size size_{};
    bool too_small_ = false;
    bool break_noted_ = false;
    bool restored_ = false;
    Clock::time_point last_input_{};
};

}  // namespace homeinv
