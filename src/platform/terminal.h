// The real console: a VT-style terminal on file descriptors 0 and 1.
//
// This is the only code that knows termios and escape sequences.  It puts the terminal in raw mode on the
// alternate screen, shows the 80x25 frames the run-time library presents (code page 437 through the
// Unicode table, PC attributes as SGR colours, only the cells that changed, one write per frame), decodes
// the keyboard with KeyDecoder, and gives the terminal back as it found it on every way out: destructor,
// exit(), an uncaught exception, and the signals that end or stop the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/key_decoder.h"

namespace homeinv {

// The terminal went away (end of input, or an error reading it).
struct TerminalLost : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------------------
// Colours.  PC colour numbers and ANSI ones differ by the swap of the red and blue bits.

int pc_to_ansi_colour(int pc);  // 0..7 -> 0..7

// The SGR sequence that shows a PC attribute: CSI 0 ; [5 ;] fg ; bg m, foreground 30-37 or 90-97,
// background 40-47 (bit 7 is blink, never a bright background).  With no_color: CSI 0 [; 5] [; 7] m,
// reverse video where the background is lighter than the foreground, so bars and fields stay visible.
std::string sgr_for_attr(std::uint8_t attr, bool no_color);

// ---------------------------------------------------------------------------------------------------------
// Frame diff.  Keeps what the terminal shows and turns the next frame into the bytes that change it.

class FrameRenderer {
  public:
    // With cursor_shapes, the cursor is a block while the frame says insert and a line otherwise
    // (DECSCUSR; not on the Linux console, which has its own sequence).
    explicit FrameRenderer(bool no_color = false, bool cursor_shapes = false);

    // The terminal's contents are unknown (start, resize, resume): the next render repaints everything.
    void invalidate();

    // The bytes that make the terminal show `frame`: nothing when it already does.  Assumes autowrap is
    // off and every glyph one cell wide.
    std::string render(const Frame& frame);

  private:
    void move_to(std::string& out, int row, int col);

    bool no_color_;
    bool valid_ = false;
    Frame front_{};
    int sgr_ = -1;  // index of the last SGR sent into the attribute table, -1 unknown
    int row_ = 0;   // where the terminal's cursor is, 0 when unknown
    int col_ = 0;
    bool cursor_shown_ = false;
    bool cursor_shapes_ = false;
    int cursor_shape_ = -1;  // the shape last sent: 0 line, 1 block, -1 unknown
};

// ---------------------------------------------------------------------------------------------------------

struct TerminalSettings {
    std::string term;                                            // TERM
    bool no_color = false;                                       // NO_COLOR set to anything but ""
    std::chrono::milliseconds esc_timeout = kDefaultEscTimeout;  // HOMEINV_ESC_TIMEOUT
    bool alt_fallbacks = true;  // HOMEINV_ALT_FALLBACKS=0 turns Alt-Enter/Alt-Esc/Alt-* off

    static TerminalSettings from_environment();
    // The Linux virtual console: no alternate screen, no modifyOtherKeys, no kitty protocol.
    bool linux_console() const;
};

// The bytes sent on entering and leaving full-screen use.
std::string terminal_enter_sequence(const TerminalSettings& settings);
std::string terminal_exit_sequence(const TerminalSettings& settings);

// The notice shown while the terminal is smaller than 80x25.
std::string size_notice_text(int cols, int rows);

// On the Linux console Ctrl and Shift change few keys' bytes; the console's shift state (TIOCLINUX,
// read as the key is decoded) makes up for it.  `state` holds the kernel's bits: 1 Shift, 4 Ctrl.
keys::Key apply_linux_shift_state(keys::Key key, int state);

// Nothing when full-screen use can start on these descriptors with this TERM; otherwise the message to
// print (and exit with code 1).  A TERM of "dumb" cannot position the cursor, so the screens could not
// be drawn at all.
std::optional<std::string> fullscreen_refusal(const char* term, int in_fd = 0, int out_fd = 1);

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
    void expire_escape_if_due();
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
