// ACCEPT, the field engine, and the copies between fields and their variables.
//
// ACCEPT runs the top window's fields from its next field on.  Each field ends one of three ways:
//   forward   completed (Enter and the like, a stop field reached, complete mode): ACCEPT returns it;
//   exit      an exit key: the field counts as completed and ACCEPT returns it, LAST_KEY = the key;
//   backward  Esc or Up (and a list's Shift-Tab / Left on its first row): ACCEPT goes on, without
//             returning, in the nearest earlier field the cursor has rested in since the window was opened,
//             or in field 1 when there is none (a list field may name its own field instead).  Leaving
//             field 1 itself backward is refused with a beep.
// After the last field, the next ACCEPT starts at the last field again.
#include <algorithm>
#include <cctype>

#include "platform/screen/number_editor.h"
#include "platform/screen/picture.h"
#include "platform/screen/runtime.h"
#include "platform/screen/screen.h"
#include "platform/screen/text_editor.h"
#include "platform/screen/windows.h"

namespace homeinv {

namespace {

enum class Move { Forward, Exit, Backward };

struct Outcome {
    Move move;
    keys::Key key;
    bool key_read;  // false: LAST_KEY stays as it was (a stop field, a list with nothing to show)
};

int text_width(const FieldDesc& f, const FieldVar& v) {
    return f.width > 0 ? f.width : static_cast<int>(v.text.size());
}

// A choice text as the menu variable holds it: blank padded (or cut) to the variable's length.
std::string padded(std::string_view text, std::size_t size) {
    std::string s(text.substr(0, size));
    s.resize(size, ' ');
    return s;
}

// The letter a key stands for in a menu's character search: characters as typed, Ctrl- and Alt-letters as
// their letter; letters compared in upper case.  0 for keys that are no character.
int search_char(keys::Key k) {
    int c = 0;
    if (keys::is_character(k)) {
        c = k;
    } else if ((k >= keys::Ctrl('A') && k <= keys::Ctrl('Z')) ||
               (k >= keys::Alt('A') && k <= keys::Alt('Z'))) {
        c = k & 0xFF;
    } else {
        return 0;
    }
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

}  // namespace

// Runs one field of the top window at a time and says how it ended.
class FieldRunner {
  public:
    FieldRunner(Runtime& rt, Runtime::Impl& s, Window& w) : rt_(rt), s_(s), w_(w) {}

    Outcome run(int n) {
        const FieldDesc& f = w_.field(n);
        s_.field_help = f.help;
        Outcome o{};
        switch (f.kind) {
            case FieldKind::Stop:
                o = {Move::Forward, 0, false};
                break;
            case FieldKind::Pause:
                o = pause(n);
                break;
            case FieldKind::Menu:
                o = menu(n);
                break;
            case FieldKind::List:
                o = list(n);
                break;
            case FieldKind::Text:
                o = text(n);
                break;
            case FieldKind::Number:
                o = number(n);
                break;
        }
        s_.field_help = {};
        return o;
    }

  private:
    Screen& screen() { return s_.screen; }
    std::uint8_t attr() const { return w_.desc.attr; }
    std::uint8_t reverse() const { return reverse_attr(w_.desc.attr); }
    void beep() { rt_.BEEP(); }

    // A key read while the cursor rests in field n.
    keys::Key rest(int n) {
        w_.rested[static_cast<std::size_t>(n - 1)] = true;
        return rt_.wait_key();
    }

    Outcome pause(int n) {
        if (w_.complete) return {Move::Forward, 0, true};
        const FieldDesc& f = w_.field(n);
        const int row = w_.screen_row(f.row);
        const int col = w_.screen_col(f.col);
        const int width = static_cast<int>(f.prompt.size());
        const Screen::Saved under = screen().save(row, col, 1, width);
        screen().write(row, col, f.prompt, attr());
        screen().set_last_area({row, col, 1, width});
        const keys::Key k = rest(n);
        screen().restore(under);
        if (s_.is_exit_key(k)) return {Move::Exit, k, true};
        if (k == keys::Esc || k == keys::Up) return {Move::Backward, k, true};
        return {Move::Forward, k, true};
    }

    // --- Menu --------------------------------------------------------------------------------------

    struct ChoicePlace {
        int row;
        int col;
        int width;
    };

    ChoicePlace place(const MenuChoice& c) {
        return {w_.screen_row(c.row), w_.screen_col(c.col), static_cast<int>(c.text.size())};
    }

    void highlight(const MenuChoice& c, bool on) {
        const ChoicePlace p = place(c);
        screen().paint(p.row, p.col, p.width, on ? reverse() : attr());
    }

    // Left / Right: the nearest choice whose text starts left / right of the highlighted one's, by
    // ((row difference x 80) div 25)^2 + (column difference)^2, ties to the earlier choice; when there is
    // none on that side, the nearest of all.
    static int sideways(const std::vector<MenuChoice>& cs, int h, int side) {
        auto dist = [&](int i) {
            const int dr =
                (cs[static_cast<std::size_t>(i)].row - cs[static_cast<std::size_t>(h)].row) * 80 / 25;
            const int dc = cs[static_cast<std::size_t>(i)].col - cs[static_cast<std::size_t>(h)].col;
            return dr * dr + dc * dc;
        };
        const int count = static_cast<int>(cs.size());
        for (int pass = 0; pass < 2; ++pass) {
            int best = -1;
            for (int i = 0; i < count; ++i) {
                if (i == h) continue;
                const int dc = cs[static_cast<std::size_t>(i)].col - cs[static_cast<std::size_t>(h)].col;
                if (pass == 0 && !(side < 0 ? dc < 0 : dc > 0)) continue;
                if (best < 0 || dist(i) < dist(best)) best = i;
            }
            if (best >= 0) return best;
        }
        return h;
    }

    // Down / Up: the choice on the nearest row below / above (the nearest column among several); past
    // the last / first row it wraps to the other end when the menu wraps, else it stays.
    static int by_row(const std::vector<MenuChoice>& cs, int h, int dir, bool wrap) {
        const MenuChoice& cur = cs[static_cast<std::size_t>(h)];
        auto pick = [&](auto accept) {
            int best = -1;
            for (int i = 0; i < static_cast<int>(cs.size()); ++i) {
                const MenuChoice& c = cs[static_cast<std::size_t>(i)];
                if (!accept(c)) continue;
                if (best < 0) {
                    best = i;
                    continue;
                }
                const MenuChoice& b = cs[static_cast<std::size_t>(best)];
                const int row_key = dir > 0 ? c.row - b.row : b.row - c.row;  // < 0: c is nearer the start
                if (row_key < 0 || (row_key == 0 && std::abs(c.col - cur.col) < std::abs(b.col - cur.col))) {
                    best = i;
                }
            }
            return best;
        };
        int next = pick([&](const MenuChoice& c) { return dir > 0 ? c.row > cur.row : c.row < cur.row; });
        if (next < 0 && wrap) next = pick([](const MenuChoice&) { return true; });
        return next < 0 ? h : next;
    }

    void take(int n, int h) {
        const MenuChoice& c = w_.field(n).choices[static_cast<std::size_t>(h)];
        s_.menu_choice = h + 1;
        FieldVar& v = w_.var(n);
        const std::string t = padded(c.text, v.text.size());
        std::copy(t.begin(), t.end(), v.text.begin());
    }

    Outcome menu(int n) {
        const FieldDesc& f = w_.field(n);
        const std::vector<MenuChoice>& cs = f.choices;
        if (cs.empty()) return {Move::Forward, 0, false};
        const int count = static_cast<int>(cs.size());
        FieldVar& v = w_.var(n);
        const std::string_view value(v.text.data(), v.text.size());
        int h = 0;
        for (int i = 0; i < count; ++i) {
            if (padded(cs[static_cast<std::size_t>(i)].text, v.text.size()) == value) {
                h = i;
                break;
            }
        }
        // A highlight left from an earlier visit (the choice taken stays highlighted) goes first.
        for (const MenuChoice& c : cs) highlight(c, false);
        auto show = [&] {
            highlight(cs[static_cast<std::size_t>(h)], true);
            const ChoicePlace p = place(cs[static_cast<std::size_t>(h)]);
            screen().set_last_area({p.row, p.col, 1, p.width});
        };
        if (w_.complete) {
            show();
            take(n, h);
            return {Move::Forward, 0, true};
        }
        for (;;) {
            show();
            const keys::Key k = rest(n);
            if (s_.is_exit_key(k)) return {Move::Exit, k, true};
            int to = h;
            switch (k) {
                case keys::Enter:
                    take(n, h);
                    return {Move::Forward, k, true};
                case keys::Esc:
                    highlight(cs[static_cast<std::size_t>(h)], false);
                    s_.menu_choice = 0;
                    return {Move::Backward, k, true};
                case keys::Down:
                    to = by_row(cs, h, +1, f.wrap);
                    break;
                case keys::Up:
                    to = by_row(cs, h, -1, f.wrap);
                    break;
                case keys::Tab:
                    to = h + 1 < count ? h + 1 : (f.wrap ? 0 : h);
                    break;
                case keys::ShiftTab:
                    to = h > 0 ? h - 1 : (f.wrap ? count - 1 : h);
                    break;
                case keys::Home:
                    to = 0;
                    break;
                case keys::End:
                    to = count - 1;
                    break;
                case keys::Left:
                    to = sideways(cs, h, -1);
                    break;
                case keys::Right:
                    to = sideways(cs, h, +1);
                    break;
                default: {
                    const int c = search_char(k);
                    int found = -1;
                    for (int step = 1; c != 0 && step <= count && found < 0; ++step) {
                        const int i = (h + step) % count;
                        const std::string_view t = cs[static_cast<std::size_t>(i)].text;
                        if (!t.empty() && search_char(static_cast<unsigned char>(t.front())) == c) found = i;
                    }
                    if (found < 0) {
                        beep();
                    } else {
                        to = found;
                    }
                    break;
                }
            }
            if (to != h) {
                highlight(cs[static_cast<std::size_t>(h)], false);
                h = to;
            }
        }
    }

    // --- List --------------------------------------------------------------------------------------

    // The list field's rows as the screen shows them: a row "shows text" when a cell under the bar holds
    // anything but a blank.
    bool row_blank(const FieldDesc& f, int r) {
        const int row = w_.screen_row(f.row) + r - 1;
        const int col = w_.screen_col(f.col);
        for (int c = col; c < col + f.width; ++c) {
            const std::uint8_t ch = screen().at(row, c).ch;
            if (ch != ' ' && ch != 0) return false;
        }
        return true;
    }

    Outcome list(int n) {
        const FieldDesc& f = w_.field(n);
        const int rows = std::max(f.rows, 1);
        std::uint8_t scratch = 1;
        std::uint8_t& var = w_.var(n).row_index ? *w_.var(n).row_index : scratch;
        int r = var;
        if (r < 1 || r > rows || row_blank(f, r)) {
            r = 0;
            for (int i = 1; i <= rows && r == 0; ++i) {
                if (!row_blank(f, i)) r = i;
            }
            if (r == 0) return {Move::Forward, 0, false};  // nothing to choose from
        }
        if (w_.complete) {
            var = static_cast<std::uint8_t>(r);
            return {Move::Forward, 0, true};
        }
        // Moves over the rows, running on past rows that show only blanks; true when the move runs off
        // the last / first row.
        auto down = [&] {
            do {
                if (r == rows) return true;
                ++r;
            } while (row_blank(f, r));
            return false;
        };
        auto up = [&] {
            do {
                if (r == 1) return true;
                --r;
            } while (row_blank(f, r));
            return false;
        };
        auto done = [&](Move m, keys::Key k) {
            var = static_cast<std::uint8_t>(r);
            return Outcome{m, k, true};
        };
        for (;;) {
            const int row = w_.screen_row(f.row) + r - 1;
            const int col = w_.screen_col(f.col);
            const Screen::Saved under = screen().save(row, col, 1, f.width);
            screen().paint(row, col, f.width, reverse());
            screen().set_last_area({row, col, 1, f.width});
            const keys::Key k = rest(n);
            screen().restore(under);
            if (s_.is_exit_key(k)) return done(Move::Exit, k);
            switch (k) {
                case keys::Down:
                case keys::Tab:
                case keys::Right:
                    if (down()) return done(Move::Forward, k);
                    break;
                case keys::Up:
                    if (up()) return done(Move::Forward, k);
                    break;
                case keys::ShiftTab:
                case keys::Left:
                    if (up()) return done(Move::Backward, k);
                    break;
                case keys::Home:
                    r = 1;
                    if (row_blank(f, r) && down()) return done(Move::Forward, k);
                    break;
                case keys::End:
                    r = rows;
                    if (row_blank(f, r) && up()) return done(Move::Forward, k);
                    break;
                case keys::Esc:
                    return done(Move::Backward, k);
                case keys::Enter:
                case keys::Backspace:
                case keys::PgUp:
                case keys::PgDn:
                case keys::Ins:
                case keys::Del:
                case keys::CtrlPgUp:
                case keys::CtrlPgDn:
                    return done(Move::Forward, k);
                default:
                    if (keys::is_character(k)) return done(Move::Forward, k);
                    beep();
                    break;
            }
        }
    }

    // --- Text and number entry ---------------------------------------------------------------------

    // While a field is edited the cursor shows where the editor says; afterwards it is as it was.
    struct CursorKeeper {
        explicit CursorKeeper(Screen& s)
            : screen(s),
              visible(s.frame().cursor_visible),
              insert(s.frame().cursor_insert),
              row(s.frame().cursor_row),
              col(s.frame().cursor_col) {}
        ~CursorKeeper() {
            screen.frame().cursor_visible = visible;
            screen.frame().cursor_insert = insert;
            screen.frame().cursor_row = row;
            screen.frame().cursor_col = col;
        }
        CursorKeeper(const CursorKeeper&) = delete;
        CursorKeeper& operator=(const CursorKeeper&) = delete;
        Screen& screen;
        bool visible;
        bool insert;
        int row;
        int col;
    };

    Outcome text(int n) {
        const FieldDesc& f = w_.field(n);
        FieldVar& v = w_.var(n);
        const int width = text_width(f, v);
        const int row = w_.screen_row(f.row);
        const int col = w_.screen_col(f.col);
        std::string initial(v.text.data(), v.text.size());
        initial.resize(static_cast<std::size_t>(width), ' ');
        TextEditor ed(initial, s_.insert_state, f.required, f.left_justify, [this] { beep(); });
        CursorKeeper keep(screen());
        screen().set_last_area({row, col, 1, width});
        auto draw = [&] {
            if (ed.show_blocks()) {
                screen().write(row, col, std::string(static_cast<std::size_t>(width), '\xDB'), reverse());
            } else {
                screen().write(row, col, ed.text(), reverse());
            }
            screen().show_cursor(row, col + ed.cursor());
            screen().frame().cursor_insert = s_.insert_state;
        };
        auto finish = [&](Move m, keys::Key k, bool store) {
            if (store) {
                const std::string result = ed.result();
                for (std::size_t i = 0; i < v.text.size(); ++i)
                    v.text[i] = i < result.size() ? result[i] : ' ';
                screen().write(row, col, result, attr());
            } else {
                screen().write(row, col, initial, attr());
            }
            return Outcome{m, k, true};
        };
        if (w_.complete) {
            if (ed.complete() == EditOutcome::Forward) return finish(Move::Forward, 0, true);
            w_.complete = false;  // a required field left blank: complete mode ends here
        }
        for (;;) {
            draw();
            const keys::Key k = rest(n);
            if (s_.is_exit_key(k) && !ed.show_blocks()) return finish(Move::Exit, k, true);
            switch (ed.handle(k)) {
                case EditOutcome::Continue:
                    break;
                case EditOutcome::Forward:
                    return finish(Move::Forward, k, true);
                case EditOutcome::Backward:
                    return finish(Move::Backward, k, false);
            }
        }
    }

    Outcome number(int n) {
        const FieldDesc& f = w_.field(n);
        FieldVar& v = w_.var(n);
        const int row = w_.screen_row(f.row);
        const int col = w_.screen_col(f.col);
        const std::int64_t old = v.get_number ? v.get_number() : 0;
        NumberEditor ed(old, [this] { beep(); });
        CursorKeeper keep(screen());
        screen().set_last_area({row, col, 1, kValueWidth});
        auto finish = [&](Move m, keys::Key k, bool store) {
            if (store && v.set_number) v.set_number(ed.value());
            screen().write(row, col, format_value(store ? ed.value() : old), attr());
            return Outcome{m, k, true};
        };
        if (w_.complete) return finish(Move::Forward, 0, true);
        for (;;) {
            screen().write(row, col, ed.shown(), reverse());
            screen().show_cursor(row, col + ed.cursor_col());  // column 8: just right of the field
            screen().frame().cursor_insert = ed.insert_entry();
            const keys::Key k = rest(n);
            if (s_.is_exit_key(k)) return finish(Move::Exit, k, true);
            switch (ed.handle(k)) {
                case EditOutcome::Continue:
                    break;
                case EditOutcome::Forward:
                    return finish(Move::Forward, k, true);
                case EditOutcome::Backward:
                    return finish(Move::Backward, k, false);
            }
        }
    }

    Runtime& rt_;
    Runtime::Impl& s_;
    Window& w_;
};

void Runtime::ACCEPT() {
    POLL_BREAK();
    Impl& s = *impl_;
    Window* w = s.top();
    if (!w || w->field_count() == 0) return;
    const int count = w->field_count();
    FieldRunner runner(*this, s, *w);
    int n = std::clamp(w->next_field, 1, count);
    for (;;) {
        const Outcome o = runner.run(n);
        if (o.move == Move::Backward) {
            s.last_key = o.key;
            const FieldDesc& f = w->field(n);
            int to = 0;
            if (f.kind == FieldKind::List && f.back_field > 0) {
                to = std::min(f.back_field, count);
            } else {
                for (int i = n - 1; i >= 1 && to == 0; --i) {
                    if (w->rested[static_cast<std::size_t>(i - 1)]) to = i;
                }
                if (to == 0) {
                    if (n == 1) {
                        BEEP();  // nothing before field 1: it stays
                        continue;
                    }
                    to = 1;
                }
            }
            n = to;
            continue;
        }
        if (o.key_read) s.last_key = o.key;
        s.done_field = n;
        w->last_returned = n;
        if (n >= count) {
            w->next_field = count;
            w->complete = false;  // passing the last field ends complete mode
        } else {
            w->next_field = n + 1;
        }
        return;
    }
}

// --- Fields and their variables -------------------------------------------------------------------------

namespace {

void field_to_var(Screen& screen, Window& w, int n) {
    const FieldDesc& f = w.field(n);
    FieldVar& v = w.var(n);
    const int row = w.screen_row(f.row);
    const int col = w.screen_col(f.col);
    switch (f.kind) {
        case FieldKind::Text: {
            const int width = text_width(f, v);
            for (std::size_t i = 0; i < v.text.size(); ++i) {
                v.text[i] = static_cast<int>(i) < width
                                ? static_cast<char>(screen.at(row, col + static_cast<int>(i)).ch)
                                : ' ';
            }
            break;
        }
        case FieldKind::Number: {
            std::string shown;
            for (int i = 0; i < kValueWidth; ++i) shown += static_cast<char>(screen.at(row, col + i).ch);
            if (const std::optional<std::int64_t> value = parse_sum(shown); value && v.set_number) {
                v.set_number(*value);
            }
            break;
        }
        case FieldKind::Menu: {
            // What a menu shows is its highlight: the choice under it goes into the variable.
            const std::uint8_t on = screen.out_attr(reverse_attr(w.desc.attr));
            const std::uint8_t off = screen.out_attr(w.desc.attr);
            if (on == off) break;
            for (const MenuChoice& c : f.choices) {
                if (c.text.empty()) continue;
                if (screen.at(w.screen_row(c.row), w.screen_col(c.col)).attr != on) continue;
                std::string t(c.text.substr(0, v.text.size()));
                t.resize(v.text.size(), ' ');
                std::copy(t.begin(), t.end(), v.text.begin());
                break;
            }
            break;
        }
        case FieldKind::Stop:
        case FieldKind::Pause:
        case FieldKind::List:
            break;
    }
}

void var_to_field(Screen& screen, Window& w, int n) {
    const FieldDesc& f = w.field(n);
    FieldVar& v = w.var(n);
    const int row = w.screen_row(f.row);
    const int col = w.screen_col(f.col);
    switch (f.kind) {
        case FieldKind::Text: {
            std::string t(v.text.data(), v.text.size());
            t.resize(static_cast<std::size_t>(text_width(f, v)), ' ');
            screen.write(row, col, t, w.desc.attr);
            break;
        }
        case FieldKind::Number:
            screen.write(row, col, format_value(v.get_number ? v.get_number() : 0), w.desc.attr);
            break;
        case FieldKind::Stop:
        case FieldKind::Pause:
        case FieldKind::Menu:
        case FieldKind::List:
            break;
    }
}

}  // namespace

void Runtime::SCREEN_TO_VARS() {
    Window* w = impl_->top();
    if (!w) return;
    for (int n = 1; n <= w->field_count(); ++n) field_to_var(impl_->screen, *w, n);
}

void Runtime::VARS_TO_SCREEN() {
    Window* w = impl_->top();
    if (!w) return;
    for (int n = 1; n <= w->field_count(); ++n) var_to_field(impl_->screen, *w, n);
}

void Runtime::VARS_TO_SCREEN(int field) {
    Window* w = impl_->top();
    if (!w || field < 1 || field > w->field_count()) return;
    var_to_field(impl_->screen, *w, field);
}

}  // namespace homeinv
