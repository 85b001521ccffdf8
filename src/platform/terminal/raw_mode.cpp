/*
 * Switches the terminal between its saved mode and raw mode, with one global record that ordinary
 * code and signal handlers share. begin() fills that record, installs the handlers and then enters
 * raw mode; end() undoes this in the opposite order. The raw flag decides who restores the
 * terminal: whichever way out comes first clears it, and later ones then do nothing. Handlers for
 * interrupt, resize and continue set a flag and write a byte to a pipe, which the console picks up
 * through wake_fd(), take_break_signal() and take_wakeups().
 */
#include "platform/terminal/raw_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/terminal/key_decoder.h"

namespace homeinv::raw_mode {

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking descriptor with no room gets up to one second to drain; a timeout
                // or a failed poll falls through to giving up.
                pollfd pfd{fd, POLLOUT, 0};
                if (::poll(&pfd, 1, 1000) > 0) continue;
            }
            return;  // the terminal is gone: nothing more to do with it
        }
        // A write may take only part of the bytes: if 100 are asked for and 60 go out, the next
        // round sends the remaining 40.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

namespace {

// Process-wide terminal state, reachable from signal handlers (which may only use async-signal-safe
// calls: write, tcsetattr, sigaction, sigprocmask, raise).

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE};
// Saving, restoring and blocking all walk this list, so a signal given a handler must be listed
// here too. The numbers index Global's arrays of 64 entries.
constexpr int kAllSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,
                               SIGABRT, SIGPIPE, SIGTSTP, SIGCONT, SIGINT, SIGWINCH};

struct Global {
    volatile std::sig_atomic_t active = 0;      // a TerminalConsole exists
    volatile std::sig_atomic_t raw = 0;         // the terminal is in our mode now
    volatile std::sig_atomic_t break_flag = 0;  // SIGINT
    volatile std::sig_atomic_t resize_flag = 0;
    volatile std::sig_atomic_t resume_flag = 0;
    int in_fd = 0;
    int out_fd = 1;
    int pipe_r = -1;
    int pipe_w = -1;
    termios saved{};
    termios raw_mode{};
    char enter[256]{};
    std::size_t enter_len = 0;
    char exit_seq[256]{};
    std::size_t exit_len = 0;
    struct sigaction old[64]{};
    bool installed[64]{};
    bool atexit_done = false;
    std::terminate_handler old_terminate = nullptr;
};

Global g;

// The pipe is non-blocking, so a handler cannot hang here. When it is full the byte is lost
// harmlessly, because the reader already has something to wake it.
void wake() {
    if (g.pipe_w >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t ignored = ::write(g.pipe_w, &b, 1);
    }
}

// Back to the terminal's own mode, from anywhere (signal handlers included).
void leave_raw_async(bool send_sequence) {
    // Makes a second call do nothing: when abort() follows restore_on_terminate(), its SIGABRT
    // leads here again, but raw is already 0 and the exit sequence is not sent twice.
    if (!g.raw) return;
    g.raw = 0;
    if (send_sequence) write_all(g.out_fd, g.exit_seq, g.exit_len);
    ::tcsetattr(g.in_fd, TCSANOW, &g.saved);
}

void enter_raw_async() {
    ::tcsetattr(g.in_fd, TCSADRAIN, &g.raw_mode);
    write_all(g.out_fd, g.enter, g.enter_len);
    g.raw = 1;
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    leave_raw_async(sig != SIGHUP);  // after a hangup there is no terminal to write to
    // The action in place before ours (normally the default), then the signal again: it is delivered
    // when this handler returns.
    ::sigaction(sig, &g.old[sig], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

void install(int sig, void (*handler)(int));

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    leave_raw_async(true);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The kernel blocks a signal while its handler runs, so without unblocking it the raise below
    // would stay pending and the program would not stop inside this function.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);  // stops here until SIGCONT
    // Reached after the program continues: the default action was needed to stop, and the handler
    // must be back for the next stop.
    install(sig, on_stop_signal);
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (g.active) {
        // Raw is still set when the stop bypassed on_stop_signal(), as SIGSTOP does. The exit
        // sequence was not sent then, so only the mode is set again; otherwise the enter sequence
        // is needed as well.
        if (g.raw) {
            ::tcsetattr(g.in_fd, TCSADRAIN, &g.raw_mode);  // the shell may have changed the mode meanwhile
        } else {
            enter_raw_async();
        }
        g.resume_flag = 1;
        wake();
    }
    errno = saved_errno;
}

void on_interrupt(int) {
    // A handler can interrupt code between a failed call and its look at errno, so the value is
    // put back on return.
    const int saved_errno = errno;
    g.break_flag = 1;
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    const int saved_errno = errno;
    g.resize_flag = 1;
    wake();
    errno = saved_errno;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets an interrupted read or write carry on after these three signals. A poll()
    // still returns with EINTR, which its callers handle.
    sa.sa_flags = (sig == SIGINT || sig == SIGWINCH || sig == SIGCONT) ? SA_RESTART : 0;
    ::sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    for (int sig : kAllSignals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup, a SIGPIPE set aside) stays ignored.
        if (old.sa_handler == SIG_IGN && sig != SIGCONT && sig != SIGWINCH) continue;
        // Saved before any handler of ours goes in, since on_fatal_signal() puts this action back
        // before raising the signal again.
        g.old[sig] = old;
        g.installed[sig] = true;
    }
    for (int sig : kFatalSignals) {
        if (g.installed[sig]) install(sig, on_fatal_signal);
    }
    if (g.installed[SIGTSTP]) install(SIGTSTP, on_stop_signal);
    if (g.installed[SIGCONT]) install(SIGCONT, on_continue);
    if (g.installed[SIGINT]) install(SIGINT, on_interrupt);
    if (g.installed[SIGWINCH]) install(SIGWINCH, on_resize);
}

void uninstall_handlers() {
    for (int sig : kAllSignals) {
        if (!g.installed[sig]) continue;
        ::sigaction(sig, &g.old[sig], nullptr);
        g.installed[sig] = false;
    }
}

// The normal way back: the exit sequence, then swallowing late replies and keys still arriving (a CPR
// request marks the end of them), then the saved mode.
void leave_raw_normally() {
    // After end() the flag is 0, so the exit-time call through restore_at_exit() does nothing.
    if (!g.raw) return;
    write_all(g.out_fd, g.exit_seq, g.exit_len);
    const char request[] = "\x1b[6n";
    write_all(g.out_fd, request, sizeof request - 1);
    KeyDecoder drain;
    drain.await_reply(Reply::CursorPosition);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    bool done = false;
    while (!done) {
        // Worked out afresh each round, so steady input cannot stretch the wait: after 150 ms of
        // typing, 50 ms remain of the 200.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{g.in_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        const ssize_t n = ::read(g.in_fd, buf, sizeof buf);
        if (n <= 0) break;
        drain.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto e = drain.next()) {
            if (e->type == KeyEvent::Type::Reply) done = true;
        }
    }
    // Raw stays set during the draining, so a fatal signal arriving meanwhile still restores the
    // mode through leave_raw_async().
    g.raw = 0;
    ::tcsetattr(g.in_fd, TCSADRAIN, &g.saved);
    ::tcflush(g.in_fd, TCIFLUSH);
}

void restore_at_exit() {
    leave_raw_normally();
}

[[noreturn]] void restore_on_terminate() {
    leave_raw_async(true);
    if (g.old_terminate) g.old_terminate();
    std::abort();
}

// Cuts a sequence longer than the buffer and writes no terminating zero, so readers must go by the
// stored length.
void copy_sequence(const std::string& s, char* dst, std::size_t cap, std::size_t* len) {
    *len = s.size() < cap ? s.size() : cap;
    std::memcpy(dst, s.data(), *len);
}

}  // namespace

void begin(int in_fd, int out_fd, const std::string& enter_sequence, const std::string& exit_sequence) {
    if (g.active) throw std::logic_error("a terminal console is already active");
    termios saved{};
    // Also serves as the test for a terminal. Both calls that can fail come before the global
    // record is touched, so a throw leaves it unchanged.
    if (::tcgetattr(in_fd, &saved) != 0) throw std::runtime_error("standard input is not a terminal");
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");

    g.in_fd = in_fd;
    g.out_fd = out_fd;
    g.pipe_r = fds[0];
    g.pipe_w = fds[1];
    g.saved = saved;
    g.raw_mode = saved;
    // Without ISIG, Ctrl-C arrives as a byte for the decoder rather than as SIGINT; without IXON,
    // Ctrl-S and Ctrl-Q arrive as keys; without ICRNL, Enter stays a carriage return, distinct
    // from Ctrl-J.
    g.raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    g.raw_mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    // A read returns as soon as one byte is there and has no timer of its own; time limits come
    // from poll().
    g.raw_mode.c_cc[VMIN] = 1;
    g.raw_mode.c_cc[VTIME] = 0;
    copy_sequence(enter_sequence, g.enter, sizeof g.enter, &g.enter_len);
    copy_sequence(exit_sequence, g.exit_seq, sizeof g.exit_seq, &g.exit_len);
    g.break_flag = 0;
    g.resize_flag = 0;
    g.resume_flag = 0;

    // The ways back are in place before the terminal leaves its own mode.
    install_handlers();
    // An exit function cannot be unregistered, so it is added once, however often begin() and
    // end() alternate.
    if (!g.atexit_done) {
        std::atexit(restore_at_exit);
        g.atexit_done = true;
    }
    g.old_terminate = std::set_terminate(restore_on_terminate);
    g.active = 1;
    enter_raw_async();
}

void end() {
    leave_raw_normally();
    g.active = 0;
    // The handlers go before the pipe is closed, or a late signal could write to a descriptor
    // number already reused for something else.
    uninstall_handlers();
    std::set_terminate(g.old_terminate);
    if (g.pipe_r >= 0) ::close(g.pipe_r);
    if (g.pipe_w >= 0) ::close(g.pipe_w);
    g.pipe_r = g.pipe_w = -1;
}

void set_exit_sequence(const std::string& exit_sequence) {
    // The signal handlers read the sequence: none of them may run while it changes.
    sigset_t all, old;
    sigemptyset(&all);
    for (int sig : kAllSignals) sigaddset(&all, sig);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    copy_sequence(exit_sequence, g.exit_seq, sizeof g.exit_seq, &g.exit_len);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

int wake_fd() {
    return g.pipe_r;
}

bool take_break_signal() {
    // A flag and not a count: several SIGINTs between two calls give one break.
    if (!g.break_flag) return false;
    g.break_flag = 0;
    return true;
}

bool take_wakeups() {
    if (g.pipe_r >= 0) {
        char buf[64];
        // Emptied before the flags are read. Handlers set their flag first and write second, so a
        // signal landing after this loop leaves a byte that wakes the next poll. A byte from
        // SIGINT is swallowed here too, but its flag stays for take_break_signal().
        while (::read(g.pipe_r, buf, sizeof buf) > 0) {
        }
    }
    const bool resumed = g.resume_flag != 0;
    const bool resized = g.resize_flag != 0;
    if (!resumed && !resized) return false;
    g.resume_flag = 0;
    g.resize_flag = 0;
    return true;
}

}  // namespace homeinv::raw_mode
