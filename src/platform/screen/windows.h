// The inside of the run-time library: the stack of open windows with their field state, and the
// program-wide screen state.  Shared by runtime.cpp (windows and screen operations), fields.cpp (ACCEPT)
// and boxes.cpp; nothing outside the library includes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen/runtime.h"
#include "platform/screen/screen.h"

namespace homeinv {

// One open window: its description, where it stands, what it covers and the state of its fields.  The
// field state belongs to the window, so a caller's screen resumes as it was when a callee returns.
struct Window {
    ScreenDesc desc;
    std::vector<FieldVar> vars;  // one per field (missing ones are empty)
    Position origin{1, 1};
    Screen::Saved beneath;
    int owner = 0;  // serial number of the Procedure that opened it (0: none)

    int next_field = 1;        // where the next ACCEPT starts
    int last_returned = 0;     // the field ACCEPT last returned (GOTO_FIELD Current, Before, After)
    bool complete = false;     // complete mode (FINISH_SCREEN)
    std::vector<bool> rested;  // [field - 1]: the cursor waited there since the window was opened

    int field_count() const { return static_cast<int>(desc.fields.size()); }
    const FieldDesc& field(int n) const { return desc.fields[static_cast<std::size_t>(n - 1)]; }
    FieldVar& var(int n) { return vars[static_cast<std::size_t>(n - 1)]; }
    int screen_row(int window_row) const { return origin.row + window_row - 1; }
    int screen_col(int window_col) const { return origin.col + window_col - 1; }
};

struct ExitRange {
    keys::Key first;
    keys::Key last;
};

struct Runtime::Impl {
    explicit Impl(Console& c) : console(c) {}

    Console& console;
    Screen screen;
    std::vector<std::unique_ptr<Window>> windows;  // bottom first
    std::vector<int> procedures;                   // serials of the active procedures, outermost first
    int next_serial = 1;

    keys::Key last_key = 0;
    int done_field = 0;
    int menu_choice = 0;
    std::vector<ExitRange> exit_keys;  // at most kMaxExitKeys

    std::string help_file;
    std::string help_name;        // program-wide, from SET_HELP
    std::string_view field_help;  // the help name of the field ACCEPT is in, while it is in one
    HelpHandler help_handler;
    bool insert_state = false;  // the text editor's insert / overwrite state: overwrite at start
    bool in_box = false;        // a box of the library is up: breaks wait until it closes
    bool in_help = false;       // the help handler runs: F1 is an ordinary key meanwhile

    std::function<void()> before_box;  // Runtime::set_before_box
    std::string note;                  // Runtime::note_until_key: shown at the next wait for a key

    static constexpr std::size_t kMaxExitKeys = 16;

    Window* top() { return windows.empty() ? nullptr : windows.back().get(); }
    const Window* top() const { return windows.empty() ? nullptr : windows.back().get(); }
    bool is_exit_key(keys::Key k) const {
        for (const ExitRange& r : exit_keys) {
            if (k >= r.first && k <= r.last) return true;
        }
        return false;
    }
    void close_top();
};

// Formats a help window name as the library keeps it: cut to 8, upper case, blank padded.
std::string help_window_name(std::string_view name);

}  // namespace homeinv
