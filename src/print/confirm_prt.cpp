// CONFIRM_PRT: the small red box that asks before a report is printed.  The answer is the key that ended
// its wait: Esc cancels, any other key prints.
#include "platform/screen/runtime.h"
#include "shell/app.h"

namespace homeinv {

namespace {

// 5 x 40, bright white on red, framed; one pause field.
const ScreenDesc& confirm_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 5, .width = 40, .attr = 0x4F};
        add_frame(d);
        d.fields.push_back(
            {.kind = FieldKind::Pause, .row = 3, .col = 6, .prompt = "ESC TO CANCEL-ANY KEY TO PRINT"});
        return d;
    }();
    return desc;
}

}  // namespace

void App::CONFIRM_PRT() {
    Runtime::Procedure procedure(rt, "CONFIRM_PRT");
    rt.OPEN(confirm_screen());
    // Added to the caller's exit keys, which stay in force: their keys print too.
    rt.EXIT_KEYS(keys::Esc);
    rt.ACCEPT();
}

}  // namespace homeinv
