// Ends the program from deep inside: thrown by the stop box's Esc, the Ctrl-Break box's Esc, and Ctrl-Q or
// a break while the terminal's notice shows; caught once in main, which gives the terminal back and exits
// with the code.
#pragma once

namespace homeinv {

struct ProgramExit {
    int code = 0;
};

}  // namespace homeinv
