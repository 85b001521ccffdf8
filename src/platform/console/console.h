// The seam between the run-time library and whatever shows the screen and reads the keyboard.
//
// The run-time library draws into an 80x25 frame of cells and calls present() whenever it is about to
// wait for a key (or beeps); a console shows that frame.  Two consoles exist: the terminal (the real one,
// terminal/terminal.h) and the script console of the tests (screen/script_console.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/console/keys.h"

namespace homeinv {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// One character cell: a code-page-437 byte and a PC attribute byte (background x 16 + foreground,
// + 0x80 for blinking).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Frame {
    std::array<std::array<Cell, kCols>, kRows> cells{};  // [row 0..24][column 0..79]
    bool cursor_visible = false;
    bool cursor_insert = false;  // the cursor shows insert typing (a block) rather than overwrite (a line)
    int cursor_row = 1;          // 1-based screen row and column of the cursor when it is visible
    int cursor_col = 1;
    friend bool operator==(const Frame&, const Frame&) = default;
};

class Console {
  public:
    virtual ~Console() = default;

    // Shows the frame.  Called before every wait for a key and before a beep.
    virtual void present(const Frame& frame) = 0;

    // Waits for one key.  With a timeout, returns nothing when it runs out; without one, waits as long as
    // it takes.  A break (Ctrl-C, SIGINT) that arrives meanwhile ends the wait with nothing; break_pending()
    // then says so.
    virtual std::optional<keys::Key> read_key(std::optional<std::chrono::milliseconds> timeout) = 0;

    // True when a key can be read without waiting.
    virtual bool key_waiting() = 0;

    // The platform's beep (150 Hz for 0.16 s where the console can choose).
    virtual void beep() = 0;

    // A break noted since the last call; the call clears it.
    virtual bool take_break() = 0;

    // Throws away the keys typed so far, a key whose bytes are still arriving included (it is waited for
    // as long as a lone Esc is); a break among them stays noted.
    virtual void drop_typed_keys() = 0;

    // True when Ctrl-Esc is to be typed as its stand-in, Alt-Esc: the keyboard has not been found to tell
    // Ctrl-Esc from Esc (most terminals send Esc for both).  A text that names the key says Alt-Esc then.
    virtual bool ctrl_esc_as_alt_esc() const = 0;
};

}  // namespace homeinv
