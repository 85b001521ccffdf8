// A one-line prompt: a window one row high at a fixed place over the screen, holding a label, a text
// entry field and a hint.  The field is edited as every text field is (text_editor.h); Enter or Down
// completes it, and so does any of the keys the caller names.  The cells beneath come back when the
// prompt closes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console/keys.h"
#include "platform/screen/runtime.h"

namespace homeinv {

struct LinePrompt {
    int row;  // screen row and column of the window's left end
    int col;
    int width;  // of the window
    std::uint8_t attr;
    std::string_view label;      // at the window's column 2
    int field_width;             // the field, one blank after the label
    std::string_view hint = {};  // two blanks after the field
    std::string_view help = {};  // the help window F1 shows while the prompt waits
};

struct PromptAnswer {
    keys::Key key;     // Enter or Down (the field completed), or the key of `ends` pressed
    std::string text;  // what the field held, code page 437, without leading or trailing blanks
};

// The exit-key list is the prompt's while it waits: the caller sets its own again afterwards.
PromptAnswer ask_line(Runtime& rt, const LinePrompt& prompt, std::initializer_list<keys::Key> ends);

}  // namespace homeinv
