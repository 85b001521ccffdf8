// UPDATE_ROOM, the list of rooms: rooms are added, changed and deleted through GET_ROOM.  Called with
// REQUEST_CODE request::kLookUp it is also the item form's look-up: it opens on the first room at or after
// the one wanted, and Enter picks a room (REQUEST_CODE request::kDone, the room in the buffer).
#include "platform/screen/runtime.h"
#include "shell/app.h"
#include "shell/browse.h"

namespace homeinv {

namespace {

const ScreenDesc& update_room_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 21, .width = 38, .attr = 0x74, .help = "ROOM"};
        add_frame(d, {3, 19});
        d.texts.push_back({2, 17, "ROOM"});
        d.texts.push_back({20, 11, "PRESS F1 FOR HELP"});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 20, .col = 28});  // FIRST_STOP
        d.fields.push_back({.kind = FieldKind::Stop, .row = 20, .col = 28});  // SECOND_STOP
        d.fields.push_back(                                                   // LIST_FIELD
            {.kind = FieldKind::List, .row = 4, .col = 7, .width = 27, .rows = 15, .back_field = 2});
        return d;
    }();
    return desc;
}

struct RoomTraits {
    using Entry = RoomPageEntry;
    static constexpr data::FileId file = data::FileId::LOCATION;
    static constexpr data::KeyId key = data::LocationRecord::ROOM_KEY;

    static void record_to_entry(App& app, Entry& PG) { PG.ROOM = app.LOC.ROOM; }
    static void entry_to_key(App& app, const Entry& PG) { app.LOC.ROOM = PG.ROOM; }
    static void entry_to_row(App& app, const Entry& PG, int bar_row) {
        app.rt.SHOW_IN_WINDOW(3 + bar_row, 8, PG.ROOM.view());
    }
};

}  // namespace

void App::UPDATE_ROOM() {
    Runtime::Procedure procedure(rt, "UPDATE_ROOM");
    auto& S = UPDATE_ROOM_;
    BrowseLocals& v = S.v;
    Browse<RoomTraits> list(*this, v, S.PAGE_TABLE);

    v.ENTRY_REQUEST = REQUEST_CODE;
    rt.OPEN(update_room_screen(), {{}, {}, {.row_index = &v.BAR_ROW}});
    rt.SET_CURSOR();
    v.BAR_ROW = 1;
    v.LIST_TOP = static_cast<std::uint8_t>(rt.FIELD_ROW(3));
    v.LIST_LEFT = static_cast<std::uint8_t>(rt.FIELD_COL(3));
    v.HAS_RECORDS = 1;
    db.CACHE(LOC.ROOM_KEY, 0.25);
    if (REQUEST_CODE == request::kLookUp) {
        // Open on the first room equal to or after the one wanted, with the bar on it.
        v.TARGET_RECNO = static_cast<std::int32_t>(db.POINTER(LOCATION));
        if (v.TARGET_RECNO == 0) {
            db.SET(LOC.ROOM_KEY, LOC.ROOM_KEY);
            db.NEXT(LOCATION);
            v.TARGET_RECNO = static_cast<std::int32_t>(db.POINTER(LOCATION));
        }
        list.PAGE_AT_TARGET();
    } else {
        v.BAR_ROW = 1;
        list.TOP_PAGE();
    }
    v.HAS_RECORDS = 1;

    for (;;) {
        rt.POLL_BREAK();
        REQUEST_CODE = static_cast<std::int16_t>(v.ENTRY_REQUEST);
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.ACCEPT();
        const keys::Key key = rt.LAST_KEY();
        if (key == keys::CtrlEsc) break;
        auto form = [this] { GET_ROOM(); };
        using Pass = Browse<RoomTraits>::Pass;
        const Pass pass = list.stop_fields_and_empty_file(key, form);
        if (pass == Pass::Leave) break;
        if (pass == Pass::Next) continue;
        if (key == keys::Enter || key == keys::CtrlEnter) {
            list.READ_SELECTED();
            if (REQUEST_CODE == request::kLookUp && key == keys::Enter) {
                REQUEST_CODE = request::kDone;  // picked: the room's record is in the buffer
                break;
            }
            list.change_selected(form);
        } else if (key == keys::Ins) {
            list.add_record(form);
        } else if (key == keys::Del) {
            list.delete_selected(form);
        } else {
            list.move(key);
        }
    }
    S.PAGE_TABLE.empty();
}

}  // namespace homeinv
