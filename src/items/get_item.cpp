// GET_ITEM, the entry form for one item: add, change or delete (as REQUEST_CODE says) the record in the
// ITEM buffer.  The room typed is checked against the room list, which is offered as a look-up when the
// room does not exist.
#include "platform/screen/runtime.h"
#include "shell/app.h"
#include "shell/form.h"

namespace homeinv {

namespace {

const ScreenDesc& get_item_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 9, .width = 48, .attr = 0x4B};
        add_frame(d);
        d.texts.push_back({4, 4, "ROOM  :"});
        d.texts.push_back({5, 4, "ITEM  :"});
        d.texts.push_back({6, 4, "VALUE :"});
        d.texts.push_back({7, 4, "SER NO:"});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 3, .col = 40});
        d.fields.push_back({.kind = FieldKind::Text, .row = 4, .col = 11, .width = 25});   // ITE:ROOM
        d.fields.push_back({.kind = FieldKind::Text, .row = 5, .col = 11, .width = 35});   // ITE:ITEM
        d.fields.push_back({.kind = FieldKind::Number, .row = 6, .col = 11, .width = 8});  // ITE:VALUE
        d.fields.push_back({.kind = FieldKind::Text, .row = 7, .col = 11, .width = 12});   // ITE:SER_NO
        d.fields.push_back({.kind = FieldKind::Stop, .row = 7, .col = 23});                // end of the form
        d.fields.push_back({.kind = FieldKind::Pause, .row = 7, .col = 23});  // delete confirmation
        return d;
    }();
    return desc;
}

}  // namespace

void App::GET_ITEM() {
    Runtime::Procedure procedure(rt, "GET_ITEM");
    rt.OPEN(get_item_screen(), {{},
                                {.text = {ITE.ROOM.data(), ITE.ROOM.size()}},
                                {.text = {ITE.ITEM.data(), ITE.ITEM.size()}},
                                {.get_number = [this] { return ITE.VALUE.get(); },
                                 .set_number = [this](std::int64_t value) { ITE.VALUE.set(value); }},
                                {.text = {ITE.SER_NO.data(), ITE.SER_NO.size()}},
                                {},
                                {}});
    rt.SET_CURSOR();
    rt.VARS_TO_SCREEN();
    run_form(*this, {.message_row = 3, .message_col = 10, .end_field = 6, .confirm_field = 7, .file = ITEM},
             [this](int done_field) {
                 if (done_field != 2) return;
                 // The room must exist: look it up through the room key (letter case ignored).
                 LOC.ROOM = ITE.ROOM;
                 db.GET(LOC.ROOM_KEY);
                 if (db.ERROR_CODE() == 0) return;
                 GET_ITEM_.SAVED_REQUEST = REQUEST_CODE;
                 REQUEST_CODE = request::kLookUp;
                 UPDATE_ROOM();
                 if (REQUEST_CODE != request::kDone) {  // left the list without a pick: back to ROOM
                     rt.GOTO_FIELD(2);
                     REQUEST_CODE = static_cast<std::int16_t>(GET_ITEM_.SAVED_REQUEST);
                     return;
                 }
                 ITE.ROOM = LOC.ROOM;
                 rt.VARS_TO_SCREEN(2);
                 REQUEST_CODE = static_cast<std::int16_t>(GET_ITEM_.SAVED_REQUEST);
             });
}

}  // namespace homeinv
