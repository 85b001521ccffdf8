// The terminal's own mode and ours, process-wide, with the signal handlers that keep them straight.
//
// The terminal is given back on every way out: raw_mode::end(), exit(), an uncaught exception, and the
// signals that end or stop the program (a stop restores it, SIGCONT puts raw mode back).  SIGINT and
// SIGWINCH only raise flags, and every signal that concerns the console also writes to a pipe, so a
// poll() on the terminal and wake_fd() returns when one arrives.  One full-screen use at a time.
#pragma once

#include <cstddef>
#include <string>

namespace homeinv::raw_mode {

// Puts the terminal on in_fd / out_fd in raw mode and sends `enter_sequence`; leaving sends
// `exit_sequence`.
// Throws std::logic_error while raw mode is already begun, std::runtime_error when in_fd is not a
// terminal or the wake-up pipe cannot be made.
void begin(int in_fd, int out_fd, const std::string& enter_sequence, const std::string& exit_sequence);

// The normal way back: the exit sequence, late replies and keys swallowed, the terminal's own mode, the
// signal handlers the program had before.
void end();

// Replaces the exit sequence while raw mode is on (once the terminal has told what to give back).
void set_exit_sequence(const std::string& exit_sequence);

// The read end of the wake-up pipe, -1 when there is none.
int wake_fd();

// True when SIGINT came since the last call.
bool take_break_signal();

// Empties the wake-up pipe; true when the terminal was resized or the program resumed since the last call.
bool take_wakeups();

// Writes all of it, waiting out EINTR and a full terminal; gives up silently when the terminal is gone.
// Async-signal-safe.
void write_all(int fd, const char* p, std::size_t n);

}  // namespace homeinv::raw_mode
