// MAIN, the main menu: five choices, each calling one procedure and coming back.
#include "platform/screen/runtime.h"
#include "shell/app.h"

namespace homeinv {

namespace {

// The description is built on the first call; later calls return the same object.
const ScreenDesc& main_screen() {
    static const ScreenDesc desc = [] {
        ScreenDesc d{.height = 17, .width = 61, .attr = 0x30, .help = "MAIN.HLP"};
        add_frame(d, {3, 15});
        d.texts.push_back({2, 22, "HOME INVENTORY MENU"});
        d.texts.push_back({16, 3, "HIGHLIGHT AND PRESS ENTER TO SELECT   PRESS F1 FOR HELP"});
        // Fields count from 1 in the order they are pushed: the two stop fields are 1 and 2, the
        // menu is 3. The switch in MAIN relies on these numbers.
        d.fields.push_back({.kind = FieldKind::Stop, .row = 16, .col = 58});
        d.fields.push_back({.kind = FieldKind::Stop, .row = 16, .col = 58});
        // The width matches the 32 characters of MAIN_.menu, the variable bound to this field.
        d.fields.push_back({.kind = FieldKind::Menu,
                            .row = 16,
                            .col = 58,
                            .width = 32,
                            .choices = {{5, 21, "DISPLAY HOME INVENTORY"},
                                        {7, 26, "UPDATE ROOMS"},
                                        {9, 20, "PRINT SERIAL NUMBER LIST"},
                                        {11, 22, "PRINT INVENTORY LIST"},
                                        {13, 30, "QUIT"}},
                            .wrap = true});
        return d;
    }();
    return desc;
}

}  // namespace

void App::MAIN() {
    Runtime::Procedure procedure(rt, "MAIN");
    // One initialiser per field, in field order; the stop fields have no variable. The menu's
    // points into MAIN_.menu, which belongs to the App and so outlives the screen.
    rt.OPEN(main_screen(), {{}, {}, {.text = {MAIN_.menu.data(), MAIN_.menu.size()}}});
    rt.SET_CURSOR();
    // MAIN_.menu keeps its value between calls, so a choice from an earlier call is wiped here.
    MAIN_.menu.clear();
    for (;;) {
        rt.POLL_BREAK();
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.ACCEPT();
        if (rt.LAST_KEY() == keys::CtrlEsc) return;
        if (rt.LAST_KEY() == keys::CtrlEnter) {
            // Ctrl-Enter takes the highlighted choice, as Enter would.
            rt.SCREEN_TO_VARS();
            rt.GOTO_FIELD(Runtime::Rel::Current);
            rt.FINISH_SCREEN();
            continue;
        }
        switch (rt.DONE_FIELD()) {
            case 1:
                if (rt.LAST_KEY() == keys::Esc) return;
                break;
            case 2:
                // Field 1 is where Esc leaves the menu: field 2 sends Esc back to it and any other
                // key on to the choices.
                if (rt.LAST_KEY() == keys::Esc) {
                    rt.GOTO_FIELD(Runtime::Rel::Before);
                } else {
                    rt.GOTO_FIELD(Runtime::Rel::After);
                }
                break;
            case 3:
                // The numbers follow the order of the choices in main_screen(), so 3 is the serial
                // number list and 4 the inventory list. Reordering one side means reordering the
                // other.
                switch (rt.MENU_CHOICE()) {
                    case 1:
                        SHOW_ITEMS();
                        break;
                    case 2:
                        UPDATE_ROOM();
                        break;
                    case 3:
                        PRINT_SER();
                        break;
                    case 4:
                        PRINT_INV();
                        break;
                    case 5:
                        return;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace homeinv
