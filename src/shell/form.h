// The passes shared by the two entry forms (the item form and the room form).
#pragma once

#include <functional>

#include "shell/app.h"

namespace homeinv {

struct FormLayout {
    int message_row;  // window row and column of the 30-character message area
    int message_col;
    int end_field;      // the invisible stop field whose completion writes the record
    int confirm_field;  // the invisible pause field of the delete confirmation
    data::FileId file;  // the file written
};

// Runs the form's passes until it returns.  Fields the layout does not name are handed to `on_field`
// (the item form checks its room there).  REQUEST_CODE is request::kDone on return exactly when the record
// was written.
void run_form(App& app, const FormLayout& layout, const std::function<void(int done_field)>& on_field);

}  // namespace homeinv
