// What the terminal console takes from the environment, and the fixed sequences and texts that go with it:
// entering and leaving full-screen use, the size notice, the Linux console's shift state, and when
// full-screen use is refused.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/console/keys.h"
#include "platform/terminal/key_decoder.h"

namespace homeinv {

struct TerminalSettings {
    std::string term;                                            // TERM
    bool no_color = false;                                       // NO_COLOR set to anything but ""
    std::chrono::milliseconds esc_timeout = kDefaultEscTimeout;  // HOMEINV_ESC_TIMEOUT
    bool alt_fallbacks = true;  // HOMEINV_ALT_FALLBACKS=0 turns Alt-Enter/Alt-Esc/Alt-* off

    static TerminalSettings from_environment();
    // The Linux virtual console: no alternate screen, no modifyOtherKeys, no kitty protocol.
    bool linux_console() const;
};

// The bytes sent on entering and leaving full-screen use.  Leaving clears the screen (GNU screen as it
// comes has no alternate screen) and gives back the cursor style the terminal had (DECSCUSR 2 to 6, as it
// answered the start-up question), else the terminal's own as it is configured (0; kitty answers 1 for
// that, which xterm takes as 0 too).
std::string terminal_enter_sequence(const TerminalSettings& settings);
std::string terminal_exit_sequence(const TerminalSettings& settings, int cursor_style = 0);

// The questions asked once at start: whether the terminal reports Esc and the Alt and Ctrl chords as
// sequences of their own (kitty's flags, CSI ? u; xterm's modifyOtherKeys level, CSI ? 4 m), its cursor
// style (DECRQSS, DCS $ q SP q ST), then the device attributes (CSI c), which every terminal answers, so
// its answer ends the replies.  Empty on the Linux console.
std::string terminal_query_sequence(const TerminalSettings& settings);

// The notice shown while the terminal is smaller than 80x25: the size needed, the size it has, and that
// Ctrl-Q or Ctrl-C ends the program meanwhile (every other key beeps).
std::string size_notice_text(int cols, int rows);

// On the Linux console Ctrl and Shift change few keys' bytes; the console's shift state (TIOCLINUX,
// read as the key is decoded) makes up for it.  `state` holds the kernel's bits: 1 Shift, 4 Ctrl.
keys::Key apply_linux_shift_state(keys::Key key, int state);

// Nothing when full-screen use can start on these descriptors with this TERM; otherwise the reason, which
// the caller prints after the program's name (and exits with code 1).  A TERM of "dumb" cannot position the
// cursor, so the screens could not be drawn at all.
std::optional<std::string> fullscreen_refusal(const char* term, int in_fd = 0, int out_fd = 1);

}  // namespace homeinv
