// The run-time library as the procedures see it: windows described by data, the field engine (ACCEPT),
// the screen operations, the boxes, and the program-wide screen state.
//
// A procedure creates a Procedure guard on entry; every window it OPENs is tagged with it, and the guard's
// destructor (the procedure's RETURN, by any path) closes those windows newest first, restoring exactly what
// was beneath.  LAST_KEY, DONE_FIELD, MENU_CHOICE, the exit-key list, the colour override and the last
// screen area are program-wide and survive a RETURN; each open window keeps its own field state (the next
// field, the fields rested in, complete mode), so the caller's screen resumes as it was.
//
// Coordinates: rows 1..25 and columns 1..80 of the screen, except where a name says "window" (1-based
// within the top window).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/console/program_exit.h"
#include "platform/screen/screen.h"

namespace homeinv {

// ---------------------------------------------------------------------------------------------------------
// Screen descriptions: constant tables beside their procedures.

enum class FieldKind {
    Stop,    // no picture, no variable, invisible; completes at once whenever ACCEPT reaches it
    Pause,   // shows its prompt, waits for one key (Esc and Up move backward, any other key completes)
    Menu,    // a choice among texts; its variable holds the text of the choice taken
    List,    // a scrolling list's selection bar over `rows` rows; its variable is the bar's row index
    Text,    // the text entry editor over a STRING variable
    Number,  // the number editor through the 8-character value picture
};

struct MenuChoice {
    int row;  // window row and column of the choice's text
    int col;
    std::string_view text;
};

struct FieldDesc {
    FieldKind kind;
    int row;  // window row and column
    int col;
    int width = 0;                         // List: bar width; Text: the variable's length; Number: 8
    int rows = 1;                          // List: the number of list rows (D)
    std::string_view prompt = {};          // Pause: the prompt shown while it waits
    bool required = false;                 // Text: blanks cannot be completed
    bool left_justify = true;              // Text: leading blanks removed on completion
    std::vector<MenuChoice> choices = {};  // Menu
    bool wrap = true;                      // Menu: Up/Down/Tab/Shift-Tab wrap around at the ends
    int back_field = 0;                    // List: field that leaving backward goes to (0: the general rule)
    std::string_view help = {};            // the field's own help window name (none in this program)
};

struct ScreenText {
    int row;  // window row and column
    int col;
    std::string text;                    // code page 437 bytes (frames are texts of box characters)
    std::optional<std::uint8_t> attr{};  // default: the window's attribute
};

struct ScreenDesc {
    int height;
    int width;
    std::uint8_t attr;               // for everything in the window
    std::string_view help = {};      // help window name, "" for none
    std::optional<int> fixed_row{};  // a fixed position (none in this program: placed by the rule)
    std::optional<int> fixed_col{};
    std::vector<ScreenText> texts = {};  // drawn in order after the window is cleared
    std::vector<FieldDesc> fields = {};  // in field-number order: fields[0] is field 1
};

// Frame lines of code-page-437 box characters: left, (width - 2) x middle, right.
std::string box_line(std::uint8_t left, std::uint8_t middle, std::uint8_t right, int width);

// Adds to a description the double-line frame round its whole window (0xC9 0xCD 0xBB, 0xBA sides,
// 0xC8 0xCD 0xBC), with a divider (0xCC 0xCD 0xB9) across each of the given window rows.
void add_frame(ScreenDesc& desc, std::initializer_list<int> divider_rows = {});

// The reverse of a PC attribute: background and foreground exchanged, high intensity and blink dropped.
constexpr std::uint8_t reverse_attr(std::uint8_t a) {
    return static_cast<std::uint8_t>(((a & 0x07) << 4) | ((a >> 4) & 0x07));
}

// The variable a field edits, bound when the window is opened (one per field, in field order; empty for
// stop and pause fields).
struct FieldVar {
    std::span<char> text{};                          // Text and Menu: the variable's bytes
    std::function<std::int64_t()> get_number{};      // Number
    std::function<void(std::int64_t)> set_number{};  // Number
    std::uint8_t* row_index = nullptr;               // List: the bar's row (BAR_ROW)
};

// The window placement rule: top-left corner of a window of the given size next to the last area.
struct Position {
    int row;
    int col;
};
Position place_window(const Area& last, int height, int width);

enum class CriticalAnswer { Abort, Retry, Ignore, Fail };

// ---------------------------------------------------------------------------------------------------------

class Runtime {
  public:
    explicit Runtime(Console& console);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // RAII frame of an active procedure: construct on entry, its destruction is the procedure's RETURN.
    class Procedure {
      public:
        Procedure(Runtime& rt, std::string_view name);
        ~Procedure();
        Procedure(const Procedure&) = delete;
        Procedure& operator=(const Procedure&) = delete;

      private:
        Runtime& rt_;
    };

    // --- Windows -------------------------------------------------------------------------------------
    // Places the window by its fixed position or the placement rule, saves the cells beneath, clears it to
    // its attribute, draws its texts (and menu choices), makes field 1 the next field and sets LAST_KEY to 0.
    void OPEN(const ScreenDesc& desc, std::vector<FieldVar> vars = {});
    Position window_origin() const;  // screen row and column of the top window's top-left corner
    int open_windows() const;

    // --- Screen operations ---------------------------------------------------------------------------
    void SET_COLOR(int foreground, int background);  // colour override: every output uses it
    void SET_COLOR();                                // all omitted: the override ends
    void SET_BORDER(int colour);                     // border only: changes nothing else here
    void CLEAR_AREA();                               // the whole screen
    void CLEAR_AREA(int row, int col, int height, int width);
    void SCROLL_AREA(int row, int col, int height, int width, int lines);  // lines > 0 up, < 0 down
    void SHOW(int row, int col, std::string_view text);                    // in the current attribute
    void SHOW(int row, int col, std::string_view text, std::uint8_t attr);
    void SHOW_IN_WINDOW(int window_row, int window_col, std::string_view text);  // top window, its attribute
    void SET_CURSOR();                                                           // both omitted: hidden
    void SET_CURSOR(int row, int col);                                           // shown there
    std::uint8_t current_attr() const;  // the override, else the top window's attribute, else 0x07
    void SET_HELP(std::string_view file, std::string_view window_name = {});
    void BEEP();
    // Shows the screen now, not only at the next wait for a key: a message that stands during a long
    // operation (the start-up lines while a key file is rebuilt).
    void FLUSH();
    Area last_area() const;

    // --- Fields --------------------------------------------------------------------------------------
    void EXIT_KEYS();                                 // empties the list
    void EXIT_KEYS(keys::Key key);                    // adds a key (at most 16 entries)
    void EXIT_KEYS(keys::Key first, keys::Key last);  // adds a range
    void ACCEPT();
    keys::Key LAST_KEY() const;
    int DONE_FIELD() const;
    int MENU_CHOICE() const;
    int NEXT_FIELD() const;
    enum class Rel { Current, Before, After };
    void GOTO_FIELD(int field);
    void GOTO_FIELD(Rel where);
    void FINISH_SCREEN();
    void SCREEN_TO_VARS();
    void VARS_TO_SCREEN();
    void VARS_TO_SCREEN(int field);
    int FIELD_ROW(int field) const;  // screen row and column of a field of the top window
    int FIELD_COL(int field) const;
    int FIELD_HEIGHT(int field) const;

    // --- Keyboard outside the fields (the reports) -----------------------------------------------------
    bool KEY_WAITING();
    keys::Key ASK();  // waits for one key; sets LAST_KEY
    // Acts on a noted break (Ctrl-C, SIGINT) with the Ctrl-Break box; called at every key wait and by the
    // procedures at their condition tests.
    void POLL_BREAK();
    // Throws away the keys typed so far (those typed while a list printed), a key still arriving included.
    void drop_typed_keys();
    // True when the user types Ctrl-Esc as Alt-Esc on this keyboard (Console::ctrl_esc_as_alt_esc()), so
    // that a text naming the key names that one.
    bool ctrl_esc_as_alt_esc() const;

    // While one exists, the bottom row of the screen shows a line that says what the program is busy with
    // (black on light grey, centred), and the terminal shows it at once; afterwards the row is as it was.
    // It changes no program-wide state (the last screen area stays).
    class BusyLine {
      public:
        BusyLine(Runtime& rt, std::string_view text);
        ~BusyLine();
        BusyLine(const BusyLine&) = delete;
        BusyLine& operator=(const BusyLine&) = delete;

      private:
        Runtime& rt_;
        std::vector<Cell> beneath_;  // the row as it was
    };

    // A note on the bottom row in the busy line's colours, shown by the terminal from the next wait for a
    // key until that key comes (what a run did that the screens cannot say: where printing went).  The
    // screen itself is not changed: every window and saved copy keeps the row as it was, and the next
    // frame after the key shows it so.
    void note_until_key(std::string_view text);

    // --- Boxes ---------------------------------------------------------------------------------------
    // The stop box: 'message' and "Press Esc to quit program, Enter to continue".  Esc, Ctrl-Esc and Ctrl-Q
    // throw ProgramExit{0}; Enter and Ctrl-Enter close it and return.
    void STOP(std::string_view message);
    // A message of the library in its 3 x 40 box at row 9, column 20, with a beep; Esc or Enter closes it.
    void MESSAGE_BOX(std::string_view message);
    // The critical-error prompt of a device (the printer): abort, retry, ignore, fail.
    CriticalAnswer CRITICAL_ERROR(std::string_view device, std::string_view message);
    // Called before any of these boxes shows (a print run writes out what it holds, so that what was
    // printed has left whatever the answer); not again for a box that shows while it runs.  Returns the
    // hook it replaces; an empty one removes it.
    std::function<void()> set_before_box(std::function<void()> hook);

    // --- Help ----------------------------------------------------------------------------------------
    // Shows a help window by name; installed by the help reader (until then: "No help is available").
    using HelpHandler = std::function<void(Runtime&, std::string_view name)>;
    void set_help_handler(HelpHandler handler);
    std::string help_file() const;          // as set by SET_HELP
    std::string current_help_name() const;  // 8 characters, upper case, blank padded

    // --- Access for the platform's own parts and the tests ---------------------------------------------
    Screen& screen();
    const Screen& screen() const;
    Console& console();
    // Presents the screen and waits for one key, handling F1 (help) and breaks on the way.
    keys::Key wait_key();
    // Saves and restores the whole screen (help windows, boxes).
    Frame save_screen() const;
    void restore_screen(const Frame& frame);

  private:
    friend class FieldRunner;                 // the field kinds of ACCEPT (fields.cpp)
    struct Impl;                              // platform/screen/windows.h
    void stop_box(std::string_view message);  // the stop box and the Ctrl-Break box (boxes.cpp)
    void present_outside_windows();
    std::unique_ptr<Impl> impl_;
};

}  // namespace homeinv
