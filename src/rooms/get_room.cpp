// GET_ROOM, the entry form for one room: add, change or delete (as REQUEST_CODE says) the record in the
// LOCATION buffer.  The room name is required.
#include "platform/screen/runtime.h"
#include "shell/app.h"
#include "shell/form.h"

namespace homeinv {

namespace {

const ScreenDesc& get_room_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 6, .width = 36, .attr = 0x1E};
        add_frame(d);
        d.texts.push_back({4, 4, "ROOM:"});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 3, .col = 34});
        d.fields.push_back(  // LOC:ROOM
            {.kind = FieldKind::Text, .row = 4, .col = 9, .width = 25, .required = true});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 4, .col = 34});   // end of the form
        d.fields.push_back({.kind = FieldKind::Pause, .row = 4, .col = 34});  // delete confirmation
        return d;
    }();
    return desc;
}

}  // namespace

void App::GET_ROOM() {
    Runtime::Procedure procedure(rt, "GET_ROOM");
    rt.OPEN(get_room_screen(), {{}, {.text = {LOC.ROOM.data(), LOC.ROOM.size()}}, {}, {}});
    rt.SET_CURSOR();
    rt.VARS_TO_SCREEN();
    run_form(*this,
             {.message_row = 3, .message_col = 4, .end_field = 3, .confirm_field = 4, .file = LOCATION},
             [](int) {});
}

}  // namespace homeinv
