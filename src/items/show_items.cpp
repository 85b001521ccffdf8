// SHOW_ITEMS, the inventory screen: a full-screen scrolling list of every item in room and item order,
// from which items are added (Ins), changed (Enter, Ctrl-Enter) and deleted (Del) through GET_ITEM, the
// two lists printed (F9, F10) and items found by what they hold (F3, Shift-F3).
#include "items/item_search.h"
#include "platform/screen/picture.h"
#include "platform/screen/prompt.h"
#include "platform/screen/runtime.h"
#include "shell/app.h"
#include "shell/browse.h"

namespace homeinv {

namespace {

const ScreenDesc& show_items_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 25, .width = 80, .attr = 0x71, .help = "DISPLAY"};
        add_frame(d, {3, 23});
        d.texts.push_back({2, 34, "HOME INVENTORY"});
        d.texts.push_back({24, 7, "PRESS F9 TO PRINT SERIAL NUMBERS"});
        d.texts.push_back({24, 45, "PRESS F10 TO PRINT INVENTORY"});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 24, .col = 70});  // FIRST_STOP
        d.fields.push_back({.kind = FieldKind::Stop, .row = 24, .col = 70});  // SECOND_STOP
        d.fields.push_back(                                                   // LIST_FIELD
            {.kind = FieldKind::List, .row = 4, .col = 3, .width = 75, .rows = 19, .back_field = 2});
        return d;
    }();
    return desc;
}

struct ItemTraits {
    using Entry = ItemPageEntry;
    static constexpr data::FileId file = data::FileId::ITEM;
    static constexpr data::KeyId key = data::ItemRecord::ITEM_KEY;

    static void record_to_entry(App& app, Entry& PG) {
        PG.ROOM = app.ITE.ROOM;
        PG.ITEM = app.ITE.ITEM;
        PG.VALUE = app.ITE.VALUE;
    }
    static void entry_to_key(App& app, const Entry& PG) {
        app.ITE.ROOM = PG.ROOM;
        app.ITE.ITEM = PG.ITEM;
    }
    // The list columns of row BAR_ROW: room at column 4, item at 32, the value through its picture at 69.
    static void entry_to_row(App& app, const Entry& PG, int bar_row) {
        app.rt.SHOW_IN_WINDOW(3 + bar_row, 4, PG.ROOM.view());
        app.rt.SHOW_IN_WINDOW(3 + bar_row, 32, PG.ITEM.view());
        app.rt.SHOW_IN_WINDOW(3 + bar_row, 69, format_value(PG.VALUE.get()));
    }
};

// The prompt of F3, over the row of the two print texts.
constexpr LinePrompt kFindPrompt{.row = 24,
                                 .col = 2,
                                 .width = 78,
                                 .attr = 0x71,
                                 .label = "FIND:",
                                 .field_width = 35,
                                 .hint = "ENTER: FIND  F3: NEXT  ESC: BACK",
                                 .help = "DISPLAY"};

// F3 asks for words and puts the bar on the first item at or after it that holds them all (in the room,
// the item or the serial number, case and accents ignored); Shift-F3, or F3 answered with nothing, finds
// the next item after the bar that holds the words asked for last.  When no item does, a beep, and the
// list stays as it was.  A match on the page moves the bar; one elsewhere starts the page at it (the last
// page when it lies among the last items).
void find_in_list(App& app, Browse<ItemTraits>& list, keys::Key key) {
    auto& S = app.SHOW_ITEMS_;
    std::string line = S.FIND_TEXT;
    bool after = true;
    if (key == keys::F(3) || line.empty()) {
        const PromptAnswer answer = ask_line(app.rt, kFindPrompt, {keys::Esc, keys::F(3), keys::ShiftF(3)});
        if (answer.key == keys::Esc) return;
        if (!answer.text.empty()) {
            line = answer.text;
            after = false;
        }
    }
    const ItemSearch search = ItemSearch::of_line(line);
    if (search.empty()) return;  // nothing asked for now or before
    S.FIND_TEXT = search.line();

    S.PAGE_TABLE.fetch(S.v.BAR_ROW);
    const ItemPageEntry& PG = S.PAGE_TABLE.PG;
    const std::int64_t found = find_item(app.db, search, {PG.ROOM, PG.ITEM, PG.RECNO}, after);
    if (found == 0) {
        app.db.CLEAR(App::ITEM);
        app.rt.BEEP();
        return;
    }
    for (int n = 1; n <= S.PAGE_TABLE.count(); ++n) {
        S.PAGE_TABLE.fetch(n);
        if (S.PAGE_TABLE.PG.RECNO == found) {
            S.v.BAR_ROW = static_cast<std::uint8_t>(n);
            app.db.CLEAR(App::ITEM);
            return;
        }
    }
    S.v.TARGET_RECNO = static_cast<std::int32_t>(found);  // its key value is in the record buffer
    list.PAGE_AT_TARGET();
}

}  // namespace

void App::SHOW_ITEMS() {
    Runtime::Procedure procedure(rt, "SHOW_ITEMS");
    auto& S = SHOW_ITEMS_;
    BrowseLocals& v = S.v;
    Browse<ItemTraits> list(*this, v, S.PAGE_TABLE);

    v.ENTRY_REQUEST = REQUEST_CODE;
    rt.OPEN(show_items_screen(), {{}, {}, {.row_index = &v.BAR_ROW}});
    rt.SET_CURSOR();
    v.LIST_TOP = static_cast<std::uint8_t>(rt.FIELD_ROW(3));
    v.LIST_LEFT = static_cast<std::uint8_t>(rt.FIELD_COL(3));
    v.HAS_RECORDS = 1;
    db.CACHE(ITE.ITEM_KEY, 0.25);
    v.BAR_ROW = 1;
    list.TOP_PAGE();
    v.HAS_RECORDS = 1;

    for (;;) {
        rt.POLL_BREAK();
        REQUEST_CODE = static_cast<std::int16_t>(v.ENTRY_REQUEST);
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.EXIT_KEYS(keys::F10);
        rt.EXIT_KEYS(keys::F9);
        rt.EXIT_KEYS(keys::F(3));
        rt.EXIT_KEYS(keys::ShiftF(3));
        rt.ACCEPT();
        const keys::Key key = rt.LAST_KEY();
        if (key == keys::F10 || key == keys::F9) {
            if (rt.DONE_FIELD() == 3) list.READ_SELECTED();
            if (key == keys::F10) {
                PRINT_INV();
            } else {
                PRINT_SER();
            }
            list.REBUILD_PAGE();
            continue;
        }
        if (key == keys::CtrlEsc) break;
        auto form = [this] { GET_ITEM(); };
        using Pass = Browse<ItemTraits>::Pass;
        const Pass pass = list.stop_fields_and_empty_file(key, form);
        if (pass == Pass::Leave) break;
        if (pass == Pass::Next) continue;
        switch (key) {
            case keys::Ins:
                list.add_record(form);
                break;
            case keys::Enter:
            case keys::CtrlEnter:
                list.READ_SELECTED();
                list.change_selected(form);
                break;
            case keys::Del:
                list.delete_selected(form);
                break;
            case keys::F(3):
            case keys::ShiftF(3):
                find_in_list(*this, list, key);
                break;
            default:
                list.move(key);
                break;
        }
    }
    S.PAGE_TABLE.empty();
}

}  // namespace homeinv
