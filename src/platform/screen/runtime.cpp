// Windows, the screen operations, the key waits and the program-wide state of the run-time library.
#include "platform/screen/runtime.h"

#include <algorithm>
#include <cctype>

#include "platform/screen/screen.h"
#include "platform/screen/windows.h"

namespace homeinv {

namespace {

// The busy line and the note: black on light grey, the text centred in the whole bottom row.
constexpr std::uint8_t kBottomLineAttr = 0x70;

std::string bottom_line(std::string_view text) {
    // Text longer than the row is cut, which keeps the padding count below from going negative. An
    // odd surplus puts the extra blank on the right: 5 spare cells become 2 and 3.
    const std::string shown(text.substr(0, kCols));
    std::string line(static_cast<std::size_t>((kCols - static_cast<int>(shown.size())) / 2), ' ');
    line += shown;
    line.resize(kCols, ' ');
    return line;
}

}  // namespace

std::string box_line(std::uint8_t left, std::uint8_t middle, std::uint8_t right, int width) {
    if (width <= 0) return {};
    // With a single cell the right corner would overwrite the left one, so only the left is used.
    if (width == 1) return std::string(1, static_cast<char>(left));
    std::string s(static_cast<std::size_t>(width), static_cast<char>(middle));
    s.front() = static_cast<char>(left);
    s.back() = static_cast<char>(right);
    return s;
}

// Each inner row is written at full width, blanks included, and OPEN writes texts in list order.
// The frame must therefore be added before the window's own texts, or it would blank them out.
// Divider rows outside 2 to height - 1 have no effect.
void add_frame(ScreenDesc& desc, std::initializer_list<int> divider_rows) {
    const int w = desc.width;
    desc.texts.push_back({1, 1, box_line(0xC9, 0xCD, 0xBB, w)});
    for (int row = 2; row < desc.height; ++row) {
        const bool divider = std::find(divider_rows.begin(), divider_rows.end(), row) != divider_rows.end();
        desc.texts.push_back(
            {row, 1, divider ? box_line(0xCC, 0xCD, 0xB9, w) : box_line(0xBA, ' ', 0xBA, w)});
    }
    desc.texts.push_back({desc.height, 1, box_line(0xC8, 0xCD, 0xBC, w)});
}

// Windows without a fixed position stand next to the last area: below it when there is room, else above
// it, else centred; right of it when there is room, else centred when wider than the space left of the
// area's start, else ending at the area's start column.
Position place_window(const Area& last, int height, int width) {
    const int ar = last.row;
    const int ac = std::clamp(last.col, 1, 80);
    const int aw = last.width;
    Position p{};
    // Only the first row of the area counts, not its height. An area at row 10 leaves rows 11 to
    // 25, so a window of up to 15 rows goes there.
    if (25 - ar >= height) {
        p.row = ar + 1;
    } else if (height <= ar - 1) {
        // The window ends on the row just above the area: with the area at row 20, a height of 8
        // takes rows 12 to 19.
        p.row = ar - height;
    } else {
        p.row = (25 - height) / 2 + 1;
    }
    // An area at column 10 that is 20 wide leaves columns 30 to 80, which is room for 51.
    if (81 - ac - aw >= width) {
        p.col = ac + aw;
    } else if (width > ac) {
        p.col = (80 - width) / 2 + 1;
    } else {
        // The window's last column is the area's first: with the area at column 70, a width of 20
        // takes columns 51 to 70.
        p.col = ac - width + 1;
    }
    return p;
}

std::string help_window_name(std::string_view name) {
    // The result has exactly eight characters, cut or padded with blanks, and wait_key() compares
    // it with names written at that length.
    std::string out(name.substr(0, 8));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // characters above 127 can have.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.resize(8, ' ');
    return out;
}

// ---------------------------------------------------------------------------------------------------------

Runtime::Runtime(Console& console) : impl_(std::make_unique<Impl>(console)) {}
Runtime::~Runtime() = default;

Runtime::Procedure::Procedure(Runtime& rt, std::string_view) : rt_(rt) {
    // The serial marks the windows opened while this procedure is the innermost one: OPEN stores
    // it as their owner.
    rt_.impl_->procedures.push_back(rt_.impl_->next_serial++);
}

Runtime::Procedure::~Procedure() {
    Impl& s = *rt_.impl_;
    // Taking the last serial as its own is right only when Procedure objects end in the reverse
    // order of their creation, as local variables do.
    const int me = s.procedures.back();
    // Only the windows this procedure opened, from the top down: a window further down the stack belongs
    // to a caller and stays.
    while (!s.windows.empty() && s.windows.back()->owner == me) s.close_top();
    s.procedures.pop_back();
}

void Runtime::Impl::close_top() {
    // The saved cells show the screen as it was when this window opened, so windows must close
    // from the top down, or old content would be put over newer windows.
    screen.restore(windows.back()->beneath);
    windows.pop_back();
}

// --- Windows -------------------------------------------------------------------------------------------

void Runtime::OPEN(const ScreenDesc& desc, std::vector<FieldVar> vars) {
    Impl& s = *impl_;
    auto w = std::make_unique<Window>();
    w->desc = desc;
    w->vars = std::move(vars);
    // Gives each field a variable slot even when the caller passed fewer, and drops any surplus.
    w->vars.resize(desc.fields.size());
    if (desc.fixed_row && desc.fixed_col) {
        w->origin = Position{*desc.fixed_row, *desc.fixed_col};
    } else {
        // With at most one coordinate fixed, the window is placed next to the last area first, and
        // a fixed row or column then replaces the computed one.
        w->origin = place_window(s.screen.last_area(), desc.height, desc.width);
        if (desc.fixed_row) w->origin.row = *desc.fixed_row;
        if (desc.fixed_col) w->origin.col = *desc.fixed_col;
    }
    w->owner = s.procedures.empty() ? 0 : s.procedures.back();
    w->rested.assign(desc.fields.size(), false);
    // The cells must be saved before the fill below, or closing the window would bring back its
    // own blanks.
    w->beneath = s.screen.save(w->origin.row, w->origin.col, desc.height, desc.width);

    s.screen.fill(w->origin.row, w->origin.col, desc.height, desc.width, ' ', desc.attr);
    for (const ScreenText& t : desc.texts) {
        s.screen.write(w->screen_row(t.row), w->screen_col(t.col), t.text, t.attr.value_or(desc.attr));
    }
    // Menu choices are drawn here, after the texts, so they win where the two overlap.
    for (const FieldDesc& f : desc.fields) {
        if (f.kind != FieldKind::Menu) continue;
        for (const MenuChoice& c : f.choices) {
            s.screen.write(w->screen_row(c.row), w->screen_col(c.col), c.text, desc.attr);
        }
    }
    s.windows.push_back(std::move(w));
    // Forgets the key that led to this window, so LAST_KEY() gives 0 until another is recorded.
    s.last_key = 0;
}

Position Runtime::window_origin() const {
    const Window* w = impl_->top();
    // With no window open, this origin makes window coordinates equal to screen coordinates.
    return w ? w->origin : Position{1, 1};
}

int Runtime::open_windows() const {
    return static_cast<int>(impl_->windows.size());
}

// --- Screen operations ---------------------------------------------------------------------------------

void Runtime::SET_COLOR(int foreground, int background) {
    foreground = std::clamp(foreground, 0, 31);
    background = std::clamp(background, 0, 7);
    // The low four bits hold the foreground, the next three the background, and a foreground of 16
    // or more sets the top bit. SET_COLOR(30, 1) gives 14 + 16 + 128 = 158, and the clamps above
    // keep the result within a byte.
    const int attr = (foreground & 15) + background * 16 + (foreground >= 16 ? 128 : 0);
    impl_->screen.set_override(static_cast<std::uint8_t>(attr));
}

void Runtime::SET_COLOR() {
    impl_->screen.set_override(std::nullopt);
}

void Runtime::SET_BORDER(int) {}  // a terminal has no border to colour

void Runtime::CLEAR_AREA() {
    CLEAR_AREA(1, 1, kRows, kCols);
}

// Before the first window opens (the start-up, opening and rebuilding files) no key wait follows soon, so
// what the program shows there is presented at once; inside windows the next key wait presents it.
void Runtime::present_outside_windows() {
    if (impl_->windows.empty()) impl_->console.present(impl_->screen.frame());
}

void Runtime::CLEAR_AREA(int row, int col, int height, int width) {
    impl_->screen.fill(row, col, height, width, ' ', current_attr());
    // OPEN places the next window without a fixed position relative to this area. SCROLL_AREA and
    // SHOW record theirs for the same reason.
    impl_->screen.set_last_area({row, col, height, width});
    present_outside_windows();
}

void Runtime::SCROLL_AREA(int row, int col, int height, int width, int lines) {
    impl_->screen.scroll(row, col, height, width, lines, current_attr());
    impl_->screen.set_last_area({row, col, height, width});
}

void Runtime::SHOW(int row, int col, std::string_view text) {
    SHOW(row, col, text, current_attr());
}

void Runtime::SHOW(int row, int col, std::string_view text, std::uint8_t attr) {
    impl_->screen.write(row, col, text, attr);
    impl_->screen.set_last_area({row, col, 1, static_cast<int>(text.size())});
    present_outside_windows();
}

void Runtime::SHOW_IN_WINDOW(int window_row, int window_col, std::string_view text) {
    const Window* w = impl_->top();
    if (!w) {
        SHOW(window_row, window_col, text);
        return;
    }
    // Uses the window's own attribute, so a colour chosen with SET_COLOR does not apply here.
    SHOW(w->screen_row(window_row), w->screen_col(window_col), text, w->desc.attr);
}

void Runtime::SET_CURSOR() {
    impl_->screen.hide_cursor();
}
void Runtime::SET_CURSOR(int row, int col) {
    impl_->screen.show_cursor(row, col);
}

std::uint8_t Runtime::current_attr() const {
    const Impl& s = *impl_;
    // A colour from SET_COLOR goes before the top window's attribute, and 0x07 serves when there
    // is neither.
    if (s.screen.override_attr()) return *s.screen.override_attr();
    if (const Window* w = s.top()) return w->desc.attr;
    return 0x07;
}

void Runtime::SET_HELP(std::string_view file, std::string_view window_name) {
    Impl& s = *impl_;
    // An empty argument leaves its setting as it was, so the file and the window name can be set
    // separately.
    if (!file.empty()) {
        std::string name(file.substr(0, 78));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        const std::size_t base = name.find_last_of("\\/:");
        // Only the part after the last separator is searched for a dot, so a dot in a directory
        // name does not count as an extension. A name that ends in a separator gets no extension.
        // This view points into name and must not be used once the extension is appended.
        const std::string_view bare = std::string_view(name).substr(base == std::string::npos ? 0 : base + 1);
        if (!bare.empty() && bare.find('.') == std::string_view::npos) name += ".HLP";
        s.help_file = name;
    }
    if (!window_name.empty()) s.help_name = std::string(window_name);
}

void Runtime::FLUSH() {
    impl_->console.present(impl_->screen.frame());
}

void Runtime::BEEP() {
    // Presented first, so that the user sees the current screen when the sound comes.
    impl_->console.present(impl_->screen.frame());
    impl_->console.beep();
}

Area Runtime::last_area() const {
    return impl_->screen.last_area();
}

// --- Exit keys -----------------------------------------------------------------------------------------

void Runtime::EXIT_KEYS() {
    impl_->exit_keys.clear();
}

void Runtime::EXIT_KEYS(keys::Key key) {
    EXIT_KEYS(key, key);
}

void Runtime::EXIT_KEYS(keys::Key first, keys::Key last) {
    Impl& s = *impl_;
    if (s.exit_keys.size() >= Impl::kMaxExitKeys) return;  // the list is full: further keys are ignored
    // A range given backwards is turned round, so stored ranges run from low to high.
    if (first > last) std::swap(first, last);
    s.exit_keys.push_back({first, last});
}

keys::Key Runtime::LAST_KEY() const {
    return impl_->last_key;
}
int Runtime::DONE_FIELD() const {
    return impl_->done_field;
}
int Runtime::MENU_CHOICE() const {
    return impl_->menu_choice;
}

int Runtime::NEXT_FIELD() const {
    const Window* w = impl_->top();
    return w ? w->next_field : 0;
}

void Runtime::GOTO_FIELD(int field) {
    Window* w = impl_->top();
    if (!w || w->field_count() == 0) return;
    // Out-of-range numbers go to the nearest end: 0 selects field 1.
    field = std::clamp(field, 1, w->field_count());
    // Going back to the field just completed ends complete mode (the form stays there).
    if (field == w->last_returned) w->complete = false;
    w->next_field = field;
}

void Runtime::GOTO_FIELD(Rel where) {
    const Window* w = impl_->top();
    if (!w) return;
    // The current field is the last one returned or, before any has been, the one due next.
    const int current = w->last_returned > 0 ? w->last_returned : w->next_field;
    switch (where) {
        case Rel::Current:
            GOTO_FIELD(current);
            break;
        case Rel::Before:
            // On field 1 this asks for field 0, which the clamp turns back into field 1. As that
            // is the field just returned, complete mode ends as well.
            GOTO_FIELD(current - 1);
            break;
        case Rel::After:
            GOTO_FIELD(current + 1);
            break;
    }
}

void Runtime::FINISH_SCREEN() {
    if (Window* w = impl_->top()) w->complete = true;
    impl_->last_key = 0;
}

int Runtime::FIELD_ROW(int field) const {
    const Window* w = impl_->top();
    // Fields are numbered from 1, so 0 can stand for no window or no such field, here and in the
    // two methods below.
    if (!w || field < 1 || field > w->field_count()) return 0;
    return w->screen_row(w->field(field).row);
}

int Runtime::FIELD_COL(int field) const {
    const Window* w = impl_->top();
    if (!w || field < 1 || field > w->field_count()) return 0;
    return w->screen_col(w->field(field).col);
}

int Runtime::FIELD_HEIGHT(int field) const {
    const Window* w = impl_->top();
    if (!w || field < 1 || field > w->field_count()) return 0;
    return 1;  // every field, and the bar of a list field, is one row high
}

// --- Keyboard ------------------------------------------------------------------------------------------

bool Runtime::KEY_WAITING() {
    // Lets a loop that only polls for keys, without waiting for one, still respond to Ctrl-Break.
    POLL_BREAK();
    return impl_->console.key_waiting();
}

keys::Key Runtime::ASK() {
    // wait_key() does not record the key itself, so it is stored here for LAST_KEY().
    impl_->last_key = wait_key();
    return impl_->last_key;
}

void Runtime::drop_typed_keys() {
    impl_->console.drop_typed_keys();
}

bool Runtime::ctrl_esc_as_alt_esc() const {
    return impl_->console.ctrl_esc_as_alt_esc();
}

void Runtime::POLL_BREAK() {
    Impl& s = *impl_;
    // While a box is up the break is not taken from the console, so a second box cannot open on
    // top of it from here.
    if (s.in_box) return;
    if (s.console.take_break()) stop_box("Ctrl-Break");
}

keys::Key Runtime::wait_key() {
    Impl& s = *impl_;
    for (;;) {
        POLL_BREAK();
        if (s.note.empty()) {
            s.console.present(s.screen.frame());
        } else {
            // The note is drawn on a copy of the frame. The real bottom row is never overwritten,
            // and the note is gone at the next present once it has been cleared.
            Frame shown = s.screen.frame();
            const std::string line = bottom_line(s.note);
            for (int col = 0; col < kCols; ++col) {
                shown.cells[kRows - 1][static_cast<std::size_t>(col)] =
                    Cell{static_cast<std::uint8_t>(line[static_cast<std::size_t>(col)]), kBottomLineAttr};
            }
            s.console.present(shown);
        }
        const std::optional<keys::Key> key = s.console.read_key(std::nullopt);
        if (!key) continue;  // a break ended the wait: the box shows at the top of the loop
        // Cleared before the help is handled, so that key waits inside the help window do not show
        // the note again.
        s.note.clear();
        if ((*key == keys::F1 || *key == keys::ShiftF1) && !s.in_help) {
            const std::string name = current_help_name();
            // With no help name set, F1 is not consumed and goes back to the caller as an ordinary
            // key. The name "RETURN" consumes it without showing anything.
            if (name != std::string(8, ' ')) {
                if (name != "RETURN  ") {
                    // The help window waits for keys through here too: F1 in it is its own business.
                    s.in_help = true;
                    // An exception from the handler must still reset in_help, or F1 would open no
                    // help for the rest of the run.
                    try {
                        if (s.help_handler) {
                            s.help_handler(*this, name);
                        } else {
                            MESSAGE_BOX("No help is available");
                        }
                    } catch (...) {
                        s.in_help = false;
                        throw;
                    }
                    s.in_help = false;
                }
                // The help key has been dealt with, so the wait goes on and the caller never sees
                // it.
                continue;
            }
        }
        return *key;
    }
}

// --- The busy line and the note ------------------------------------------------------------------------

Runtime::BusyLine::BusyLine(Runtime& rt, std::string_view text) : rt_(rt) {
    Screen& screen = rt_.impl_->screen;
    const auto& row = screen.frame().cells[kRows - 1];
    // Copied before the line is written, so that the destructor can put the row back.
    beneath_.assign(row.begin(), row.end());
    screen.write(kRows, 1, bottom_line(text), kBottomLineAttr);
    // Presented at once because the work announced by the line may run for long without a key
    // wait.
    rt_.impl_->console.present(screen.frame());
}

Runtime::BusyLine::~BusyLine() {
    // Only the stored frame is restored. The busy text stays visible until something presents the
    // screen again.
    std::copy(beneath_.begin(), beneath_.end(), rt_.impl_->screen.frame().cells[kRows - 1].begin());
}

void Runtime::note_until_key(std::string_view text) {
    // Nothing is drawn yet: wait_key() adds the note when it next presents. A second call before a
    // key arrives replaces the first, and an empty text cancels it.
    impl_->note = std::string(text);
}

// --- Help ----------------------------------------------------------------------------------------------

void Runtime::set_help_handler(HelpHandler handler) {
    impl_->help_handler = std::move(handler);
}

std::string Runtime::help_file() const {
    return impl_->help_file;
}

std::string Runtime::current_help_name() const {
    const Impl& s = *impl_;
    auto blank = [](std::string_view n) { return n.find_first_not_of(' ') == std::string_view::npos; };
    // The most specific name wins: the field's, then the top window's, then the one from SET_HELP.
    // A name made only of blanks counts as not set.
    if (!blank(s.field_help)) return help_window_name(s.field_help);
    if (const Window* w = s.top(); w && !blank(w->desc.help)) return help_window_name(w->desc.help);
    return help_window_name(s.help_name);
}

// --- Access --------------------------------------------------------------------------------------------

Screen& Runtime::screen() {
    return impl_->screen;
}
const Screen& Runtime::screen() const {
    return impl_->screen;
}
Console& Runtime::console() {
    return impl_->console;
}

Frame Runtime::save_screen() const {
    // Returned by value, so later drawing does not alter the saved frame.
    return impl_->screen.frame();
}
void Runtime::restore_screen(const Frame& frame) {
    // Replaces the stored frame without presenting it, and leaves the window stack alone. The same
    // windows should be open as when the frame was saved.
    impl_->screen.frame() = frame;
}

}  // namespace homeinv
