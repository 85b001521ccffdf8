// SHOW_ITEMS, the inventory screen: a full-screen scrolling list of every item in room and item order,
// from which items are added (Ins), changed (Enter, Ctrl-Enter) and deleted (Del) through GET_ITEM, and the
// two lists printed (F9, F10).
#include "platform/picture.h"
#include "platform/runtime.h"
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
            default:
                list.move(key);
                break;
        }
    }
    S.PAGE_TABLE.empty();
}

}  // namespace homeinv
