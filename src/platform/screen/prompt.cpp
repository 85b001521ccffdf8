/*
 * Shows a one-row window with a text field, waits until the field is completed or one of the
 * caller's keys is pressed, and returns that key with the trimmed text.
 */
#include "platform/screen/prompt.h"

#include <span>

namespace homeinv {

PromptAnswer ask_line(Runtime& rt, const LinePrompt& p, std::initializer_list<keys::Key> ends) {
    Runtime::Procedure frame(rt, "PROMPT");  // its window closes when the prompt returns
    ScreenDesc d{.height = 1,
                 .width = p.width,
                 .attr = p.attr,
                 .help = p.help,
                 .fixed_row = p.row,
                 .fixed_col = p.col};
    // A label of 4 characters covers columns 2 to 5, column 6 stays blank and the field starts at
    // column 7.
    const int field_col = 2 + static_cast<int>(p.label.size()) + 1;
    d.texts.push_back({1, 2, std::string(p.label)});
    if (!p.hint.empty()) d.texts.push_back({1, field_col + p.field_width + 2, std::string(p.hint)});
    d.fields.push_back({.kind = FieldKind::Text, .row = 1, .col = field_col, .width = p.field_width});
    std::string text(static_cast<std::size_t>(p.field_width), ' ');
    // The window keeps a span into this string, so the string must not be resized or replaced
    // before ACCEPT returns.
    rt.OPEN(d, {{.text = std::span<char>(text)}});
    rt.EXIT_KEYS();
    for (keys::Key k : ends) rt.EXIT_KEYS(k);
    rt.ACCEPT();
    const std::size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') + 1 - first);
    return {rt.LAST_KEY(), text};
}

}  // namespace homeinv
