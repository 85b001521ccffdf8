#include "platform/terminal/terminal_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace homeinv {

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
           // kitty keyboard protocol (on the alternate screen's stack): 1 disambiguate, 4 alternate keys
           // (Alt-* comes as Alt-Shift-8 with its shifted key), 8 every key as an escape (the keypad's *
           // is told from the other *), 16 with its text
           "\x1b[>29u"
           "\x1b="        // application keypad: keypad * + - Enter as SS3 j k m M
           "\x1b[?2004h"  // bracketed paste
           "\x1b[?25l"    // cursor hidden
           "\x1b[?7l"     // no autowrap: the last cell can be written
           "\x1b[0m\x1b[2J";
}

std::string terminal_exit_sequence(const TerminalSettings& settings, int cursor_style) {
    if (settings.linux_console()) return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2J\x1b[H";
    std::string s =
        "\x1b[?2004l"       // bracketed paste off
        "\x1b>"             // numeric keypad
        "\x1b[<u"           // the kitty flags popped
        "\x1b[>4m"          // modifyOtherKeys as the terminal had it
        "\x1b[?1036r"       // Alt as before
        "\x1b[0m\x1b[?7h";  // plain colours, autowrap
    // The cursor's shape as it was, and the terminal's own cursor colour.
    const int style = cursor_style >= 2 && cursor_style <= 6 ? cursor_style : 0;
    s += "\x1b[" + std::to_string(style) + " q\x1b]112\x1b\\";
    // What the program drew is cleared, the cursor at the top, before the main screen comes back: where
    // there is no alternate screen (GNU screen as it comes) the shell's prompt would be left in the middle
    // of the program's last screen; elsewhere only the alternate screen, about to go, is cleared.
    s += "\x1b[H\x1b[2J"
         "\x1b[?25h"     // the cursor shown
         "\x1b[?1049l";  // the main screen
    return s;
}

std::string terminal_query_sequence(const TerminalSettings& settings) {
    if (settings.linux_console()) return {};
    return "\x1b[?u\x1b[?4m\x1bP$q q\x1b\\\x1b[c";
}

std::string size_notice_text(int cols, int rows) {
    return "homeinv needs a terminal of at least 80x25; this one is " + std::to_string(cols) + "x" +
           std::to_string(rows) + ". Ctrl-Q or Ctrl-C quits.";
}

keys::Key apply_linux_shift_state(keys::Key key, int state) {
    constexpr int kShift = 1;
    constexpr int kCtrl = 4;
    if (state & kCtrl) key = keys::with_ctrl(key);
    if ((state & kShift) && key == keys::Tab) return keys::ShiftTab;
    return key;
}

std::optional<std::string> fullscreen_refusal(const char* term, int in_fd, int out_fd) {
    if (term != nullptr && std::strcmp(term, "dumb") == 0) {
        return std::string(
            "this terminal (TERM=dumb) cannot draw the program's screens; "
            "run it in a terminal such as xterm, or use the subcommands");
    }
    if (!isatty(in_fd) || !isatty(out_fd)) {
        return std::string("the screens need a terminal on standard input and output");
    }
    return std::nullopt;
}

}  // namespace homeinv
