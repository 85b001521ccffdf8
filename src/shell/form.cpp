/*
 * Drives an entry form in passes: each shows the message, accepts one field and acts on it.
 * REQUEST_CODE, set by the caller, picks both the message and the database call. The confirm field
 * leads on to the end field, where the write happens, and the calling list reads REQUEST_CODE
 * afterwards to decide whether to reload its page.
 */
#include "shell/form.h"

#include "shell/text.h"

namespace homeinv {

void run_form(App& app, const FormLayout& layout, const std::function<void(int done_field)>& on_field) {
    Runtime& rt = app.rt;
    data::Database& db = app.db;
    for (;;) {
        rt.POLL_BREAK();
        // centred() strips the blanks the previous pass added, so centring the stored text again
        // leaves it unchanged.
        app.FORM_MESSAGE = centred(app.FORM_MESSAGE.view(), 30);
        // In complete mode the message area is not refreshed.
        if (!(rt.DONE_FIELD() > 1 && rt.LAST_KEY() == 0 && rt.NEXT_FIELD() > rt.DONE_FIELD())) {
            rt.SHOW_IN_WINDOW(layout.message_row, layout.message_col, app.FORM_MESSAGE.view());
        }
        rt.EXIT_KEYS();
        rt.EXIT_KEYS(keys::CtrlEnter);
        rt.EXIT_KEYS(keys::CtrlEsc);
        rt.ACCEPT();
        const keys::Key key = rt.LAST_KEY();
        const int done = rt.DONE_FIELD();
        if (key == keys::CtrlEsc) return;
        // Set after ACCEPT, so the text shows from the next pass on; the first pass shows what
        // FORM_MESSAGE held on entry.
        switch (app.REQUEST_CODE) {
            case request::kAdd:
                app.FORM_MESSAGE = "Record will be Added";
                break;
            case request::kChange:
                app.FORM_MESSAGE = "Record will be Changed";
                break;
            case request::kDelete:
                app.FORM_MESSAGE = "Press Enter to Delete";
                break;
            default:
                break;
        }
        // Ctrl-Enter on the confirm field is left to the branch below, which takes it like Enter.
        if (key == keys::CtrlEnter && done != layout.confirm_field) {
            // Ctrl-Enter writes at once: the remaining fields complete without a keystroke.
            rt.SCREEN_TO_VARS();
            rt.GOTO_FIELD(done);
            rt.FINISH_SCREEN();
            continue;
        }
        if (done == 1) {
            if (key == keys::Esc) return;
            // A delete has nothing to type, so it skips the entry fields.
            if (app.REQUEST_CODE == request::kDelete) rt.GOTO_FIELD(layout.confirm_field);
        } else if (done == layout.end_field) {
            switch (app.REQUEST_CODE) {
                case request::kAdd:
                    db.ADD(layout.file);
                    break;
                case request::kChange:
                    db.PUT(layout.file);
                    break;
                case request::kDelete:
                    db.DELETE(layout.file);
                    break;
                default:
                    break;
            }
            if (db.ERROR_CODE() != 0) rt.STOP(db.ERROR_TEXT());
            app.REQUEST_CODE = request::kDone;
            return;
        } else if (done == layout.confirm_field) {
            if (key == keys::Enter || key == keys::CtrlEnter) {
                rt.GOTO_FIELD(layout.end_field);
            } else {
                rt.BEEP();
            }
        } else {
            on_field(done);
        }
    }
}

}  // namespace homeinv
