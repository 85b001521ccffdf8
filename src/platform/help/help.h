// The help reader: shows the windows of the help file (help_format.h) when the user presses F1.
//
// install_help() hooks the reader into a Runtime.  A request for a help window name then works like this:
//   - "RETURN  " (and a blank name) shows nothing;
//   - the first request finds the file (help_search_paths), reads it and keeps its index; when no file opens
//     or it is unusable the user gets "No help is available", and the next request tries afresh;
//   - later requests open the same file again (the kept index says where each window lies); when it no
//     longer opens, "Help file cannot be found";
//   - a name the index does not hold, or a window record that is damaged: "No help for this topic can be
//     found".
// A SET_HELP naming another file forgets the kept index.
//
// The help window saves the whole screen and restores it on closing.  Its keys:
//   Esc, Ctrl-Esc                   close help (from any depth: all help windows at once)
//   Enter, Ctrl-Enter               without cross-references: close help; with them: show the window the
//                                   highlighted cross-reference names (so does PgDn)
//   Right, Tab / Left, Shift-Tab    the next / previous cross-reference, wrapping around
//   Down / Up                       the nearest cross-reference on a lower / higher row, wrapping around
//   Home / End                      the first / last cross-reference
//   a letter                        the next cross-reference whose text begins with it (Alt- and Ctrl-
//                                   letters count as the letter); none: beep
//   PgUp                            back to the help window shown before this one (beep at the first)
//   F1                              nothing (help is already showing)
//   anything else                   beep
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/runtime.h"

namespace homeinv {

// Sets the Runtime's help handler to the help file reader.
void install_help(Runtime& rt);

namespace help {

// Where the help file set by SET_HELP is looked for, in order: the name as given; its bare name (after the
// last "\", "/" or drive colon) in the current directory; the bare name in each directory of `path_env`
// (entries separated by ":" or ";", empty entries skipped); in `install_dir`; in `exe_dir`.  Empty
// directories are left out.
std::vector<std::filesystem::path> search_paths(std::string_view help_file, std::string_view path_env,
                                                const std::filesystem::path& install_dir,
                                                const std::filesystem::path& exe_dir);

// The top-left corner of a help window of the given size placed automatically next to the last screen
// area: left column AC + AW when the window fits to the right of the area, else AC - W when it fits to the
// left, else centred (41 - W div 2); top row AR + 1 when it fits below, else AR - H when it fits above, else
// centred (13 - H div 2).  The result always lies on the screen.
Position place_help_window(const Area& last, int height, int width);

}  // namespace help
}  // namespace homeinv
