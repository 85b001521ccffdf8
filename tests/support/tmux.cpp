/*
 * Starts a command inside a tmux server of its own and drives it by running the tmux program once
 * per request. The constructor writes a configuration, wraps the command in a shell script and
 * opens the session; input, screen reads and resizing then pass through tmux(), which turns a
 * failed run into an exception. Sending keys doesn't wait for the program to react, so a test
 * follows it with one of the polling methods. The end of the command is seen through files the
 * script leaves in dir_, and the destructor kills the server before that folder is removed.
 */
#include "support/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace homeinv::test {

namespace {

struct Result {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string output;
};

// Runs a program directly (no shell) with the environment of this process less tmux's own variables, so
// that a test run inside tmux still starts its own server.  Standard output and error are captured.
Result run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMUX=", 5) == 0 || std::strncmp(*e, "TMUX_PANE=", 10) == 0) continue;
        envp.push_back(*e);
    }
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program started; the copies made
    // by adddup2 as 1 and 2 stay open in it. A write end leaked elsewhere would keep the read loop
    // from seeing the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno, hence strerror(rc)
    // below.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Result result;
    if (rc != 0) {
        ::close(fds[0]);
        result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    char buf[4096];
    for (;;) {
        // Output is read to its end before waitpid: a program that writes more than the pipe holds
        // would otherwise block while this process waits for it. The end comes only because the
        // parent's own write end is closed above.
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Inside single quotes sh takes everything literally but the quote itself, so that one closes the
// string, is escaped and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void append_hex(std::string_view bytes, std::vector<std::string>& args) {
    static const char digits[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Braces make a string of these two characters; parentheses would read them as a count and
        // a fill character.
        args.push_back(std::string{digits[b >> 4], digits[b & 15]});
    }
}

}  // namespace

bool TmuxSession::available() {
    // With no tmux installed, run reports a status other than 0 instead of throwing, so this is
    // simply false.
    return run({"tmux", "-V"}).status == 0;
}

TmuxSession::TmuxSession(TmuxOptions options) {
    // The process id keeps test programs running side by side apart, the counter the sessions
    // within one.
    static std::atomic<int> counter{0};
    socket_ = "homeinv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    target_ = "t";
    const auto conf = dir_ / "tmux.conf";
    {
        // The inner block closes the file, and so writes it out, before tmux reads it. The lines
        // from options come last and can override these.
        std::ofstream out(conf);
        out << "set -s escape-time 0\n"
               "set -s extended-keys always\n"
               "set -g default-terminal xterm-256color\n"
               "set -g default-shell /bin/sh\n"
               "set -g status off\n"
               "set -g history-limit 200\n";
        for (const auto& line : options.config) out << line << "\n";
    }
    // The command runs under sh, which afterwards records the terminal's mode and the exit code and then
    // keeps the pane (and so the terminal) open.
    std::string cmd = "env";
    for (const auto& name : options.unset_env) cmd += " -u " + shell_quote(name);
    for (const auto& [name, value] : options.env) cmd += " " + shell_quote(name + "=" + value);
    for (const auto& a : options.command) cmd += " " + shell_quote(a);
    // $? is saved before stty overwrites it. The code is written under another name and moved to
    // rc as the last step, so once rc exists it is whole and stty has finished. The closing sleep
    // holds the pane for ten minutes at most.
    const std::string script = cmd + "; rc=$?; stty -a > " + shell_quote((dir_ / "stty").string()) +
                               " 2>&1; echo $rc > " + shell_quote((dir_ / "rc.tmp").string()) + "; mv " +
                               shell_quote((dir_ / "rc.tmp").string()) + " " +
                               shell_quote((dir_ / "rc").string()) + "; exec sleep 600";
    std::vector<std::string> args = {"tmux",
                                     "-L",
                                     socket_,
                                     "-f",
                                     conf.string(),
                                     "new-session",
                                     "-d",
                                     "-s",
                                     target_,
                                     "-x",
                                     std::to_string(options.width),
                                     "-y",
                                     std::to_string(options.height)};
    if (!options.cwd.empty()) {
        args.push_back("-c");
        args.push_back(options.cwd.string());
    }
    args.push_back(script);
    Result r = run(args);
    if (r.status != 0) throw std::runtime_error("tmux new-session failed: " + r.output);
}

TmuxSession::~TmuxSession() {
    run({"tmux", "-L", socket_, "kill-server"});
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"tmux", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv);
    if (r.status != 0) {
        std::string what = "tmux";
        for (const auto& a : args) what += " " + a;
        throw std::runtime_error(what + " failed: " + r.output);
    }
    return r.output;
}

void TmuxSession::send_keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", target_};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void TmuxSession::send_text(std::string_view utf8) {
    tmux({"send-keys", "-t", target_, "-l", std::string(utf8)});
}

void TmuxSession::send_bytes(std::string_view bytes) {
    std::vector<std::string> args = {"send-keys", "-t", target_, "-H"};
    append_hex(bytes, args);
    tmux(args);
}

void TmuxSession::paste(std::string_view text) {
    const auto file = dir_ / "paste";
    // The temporary stream is closed at the end of this statement, so load-buffer finds the whole
    // text.
    std::ofstream(file, std::ios::binary) << text;
    tmux({"load-buffer", "-b", "p", file.string()});
    tmux({"paste-buffer", "-p", "-d", "-b", "p", "-t", target_});
}

std::vector<std::string> TmuxSession::screen_rows() const {
    std::vector<std::string> rows;
    std::istringstream in(tmux({"capture-pane", "-p", "-t", target_}));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

std::string TmuxSession::screen() const {
    return tmux({"capture-pane", "-p", "-t", target_});
}

std::string TmuxSession::screen_with_attributes() const {
    return tmux({"capture-pane", "-p", "-e", "-t", target_});
}

// The condition is tested before the clock, so it gets at least one try even with a zero timeout.
// A slow condition can carry the wait past the deadline.
bool TmuxSession::wait_until(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// screen() puts a newline after each row, so a text that runs on into the next row is not found.
bool TmuxSession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout);
}

std::string TmuxSession::display(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", target_, format});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TmuxSession::Cursor TmuxSession::cursor() const {
    std::istringstream in(display("#{cursor_x} #{cursor_y} #{cursor_flag}"));
    int x = 0, y = 0, flag = 0;
    in >> x >> y >> flag;
    // tmux counts from 0 and gives the column first: "4 2 1" becomes row 3, column 5, visible.
    return Cursor{y + 1, x + 1, flag != 0};
}

bool TmuxSession::alternate_screen() const {
    return display("#{alternate_on}") == "1";
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) const {
    const auto rc = dir_ / "rc";
    if (!wait_until([&] { return std::filesystem::exists(rc); }, timeout)) return std::nullopt;
    try {
        // stoi stops at the newline that echo adds, so "2\n" gives 2. A text without a number
        // gives nothing, just as a timeout does.
        return std::stoi(read_file(rc));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string TmuxSession::stty_after_exit() const {
    // Tests rc rather than stty itself, which already exists while it is still being written.
    if (!std::filesystem::exists(dir_ / "rc")) return {};
    return read_file(dir_ / "stty");
}

void TmuxSession::resize(int width, int height) {
    tmux({"resize-window", "-t", target_, "-x", std::to_string(width), "-y", std::to_string(height)});
}

}  // namespace homeinv::test
