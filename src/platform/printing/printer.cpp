#include "platform/printing/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/console/cp437.h"

extern char** environ;

namespace homeinv {

namespace {

std::string os_error(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A file or a device: the bytes appended unchanged as they come.  The file is opened at the first byte of
// a run and closed at its end, so another program may move or read it between runs.
class FilePrinter : public PrinterDevice {
  public:
    FilePrinter(std::filesystem::path path, std::chrono::milliseconds wait)
        : path_(std::move(path)), wait_(wait) {}
    ~FilePrinter() override { abandon_run(); }

    std::size_t write(std::string_view bytes, std::string* error) override {
        if (fd_ < 0) {
            fd_ = open_file(error);
            if (fd_ < 0) return 0;
        }
        return write_waiting(bytes, error);
    }

    bool end_run(std::string* error) override {
        if (fd_ < 0) return true;
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) {
            *error = os_error("cannot write " + path_.string(), errno);
            return false;
        }
        return true;
    }

    void abandon_run() override {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    // Opens the file without blocking: a FIFO that nobody reads (ENXIO) is tried again until the wait
    // has passed, asking the keyboard about every kPrinterPoll meanwhile (Ctrl-Esc gives up: cancelled());
    // a device that is not ready cannot hold the program either.  Once open, the descriptor blocks
    // again; the writes make it non-blocking for themselves.  -1 with *error set when it is not opened.
    int open_file(std::string* error) {
        cancelled_ = false;
        const auto start = Clock::now();
        auto asked = start;
        for (;;) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                            0666);
            if (fd >= 0) {
                const int flags = ::fcntl(fd, F_GETFL);
                if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
                    *error = os_error("cannot open " + path_.string(), errno);
                    ::close(fd);
                    return -1;
                }
                return fd;
            }
            if (errno == EINTR) continue;
            if (errno != ENXIO) {
                *error = os_error("cannot open " + path_.string(), errno);
                return -1;
            }
            const auto now = Clock::now();
            if (now - start >= wait_) {
                *error = "cannot open " + path_.string() + ": nothing reads it (waited " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait_).count()) +
                         " s)";
                return -1;
            }
            if (waiting_ && now - asked >= kPrinterPoll) {
                asked = now;
                if (waiting_()) {
                    cancelled_ = true;
                    *error = "printing stopped";
                    return -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Writes without blocking (a FIFO or a device that takes nothing does not hang the program): while
    // it takes nothing, the keyboard is asked, and after the stall timeout that is a fault.
    std::size_t write_waiting(std::string_view bytes, std::string* error) {
        const Written w = PrinterDevice::write_waiting(fd_, bytes);
        switch (w.end) {
            case Written::End::All:
            case Written::End::ReaderGone:
                break;
            case Written::End::Failed:
                *error = w.error != 0 ? os_error("cannot write " + path_.string(), w.error)
                                      : "cannot write " + path_.string();
                break;
            case Written::End::Stalled:
                *error = path_.string() + " " + stall_text();
                break;
            case Written::End::Cancelled:
                *error = "printing stopped";
                break;
        }
        return w.bytes;
    }

    std::filesystem::path path_;
    std::chrono::milliseconds wait_;
    int fd_ = -1;
};

// SIGPIPE held back while this thread writes to a pipe, so that a command that exits early makes the
// write fail with EPIPE instead of ending the program.  A SIGPIPE raised meanwhile is taken off again.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    const sigset_t& old_mask() const { return old_; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

// A command (a spooler): the run kept in memory and piped to it when the run ends.  Its standard output
// goes nowhere (the screen belongs to the program); its error output is kept for the fault message.
class CommandPrinter : public PrinterDevice {
  public:
    explicit CommandPrinter(std::vector<std::string> argv) : argv_(std::move(argv)) {}

    std::size_t write(std::string_view bytes, std::string*) override {
        run_.append(bytes);
        return bytes.size();
    }

    bool end_run(std::string* error) override {
        cancelled_ = false;
        if (run_.empty()) return true;
        if (!deliver(printer_text_to_utf8(run_), error)) return false;
        run_.clear();
        return true;
    }

    void abandon_run() override { run_.clear(); }

  private:
    // The command of one job, in a process group of its own: ended (the whole group) unless it has been
    // waited for, so that a cancelled job, a fault or a way out of the program leaves nothing running.
    struct Child {
        pid_t pid = 0;
        int status = 0;
        bool reaped = false;

        // True once it has exited (status then holds how).
        bool exited() {
            if (reaped) return true;
            pid_t r;
            while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            if (r == pid || r < 0) {
                if (r < 0) status = -1;
                reaped = true;
            }
            return reaped;
        }
        void end() {
            if (pid <= 0 || exited()) return;
            ::kill(-pid, SIGTERM);
            for (int i = 0; i < 20 && !exited(); ++i) ::usleep(50'000);
            if (exited()) return;
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
        }
        ~Child() { end(); }
    };

    struct Fd {
        int fd = -1;
        void close() {
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        ~Fd() { close(); }
    };

    // Pipes the job to the command and waits for it to end, without blocking: a command that takes
    // nothing, or does not finish, for the stall timeout is a fault; Ctrl-Esc meanwhile ends it (before its
    // input has ended, nothing is submitted).  The read end of the pipe stays open here, so that input the
    // command left unread can be seen: a command that exits without reading all of it has printed nothing.
    bool deliver(const std::string& text, std::string* error) {
        const std::string& name = argv_.front();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *error = os_error("cannot run " + name, errno);
            return false;
        }
        Fd read_end{fds[0]};
        Fd write_end{fds[1]};
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages(std::tmpfile(), &std::fclose);

        SigpipeBlock block;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, read_end.fd, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (messages) {
            posix_spawn_file_actions_adddup2(&actions, fileno(messages.get()), 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &block.old_mask());
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr,
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> args;
        for (std::string& a : argv_) args.push_back(a.data());
        args.push_back(nullptr);
        Child child;
        const int rc = posix_spawnp(&child.pid, name.c_str(), &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            child.pid = 0;
            *error = os_error("cannot run " + name, rc);
            return false;
        }

        // The job into the pipe.
        const Written w = write_waiting(write_end.fd, text, [&child] { return child.exited(); });
        switch (w.end) {
            case Written::End::All:
            case Written::End::ReaderGone:  // it ended without taking the whole job: said below
                break;
            case Written::End::Failed:
                *error =
                    w.error != 0 ? os_error("cannot write to " + name, w.error) : "cannot write to " + name;
                return false;
            case Written::End::Stalled:
                *error = name + " " + stall_text();
                return false;
            case Written::End::Cancelled:
                return false;  // the child is ended before its input ends
        }
        const std::size_t done = w.bytes;
        write_end.close();  // the end of its input

        // Its end.
        const Clock::time_point input_ended = Clock::now();
        while (!child.exited()) {
            switch (wait_for(-1, input_ended)) {
                case Waited::Ready:
                    break;
                case Waited::Stalled:
                    *error = name + " has not finished after " + stall_seconds();
                    return false;
                case Waited::Cancelled:
                    return false;  // ended now: the job may be with the spooler already, or not
            }
        }
        int unread = 0;
        if (::ioctl(read_end.fd, FIONREAD, &unread) != 0) unread = 0;
        std::string said = first_line(messages.get());

        std::string fault;
        const int status = child.status;
        if (status == -1) {
            fault = name + " could not be waited for";
        } else if (WIFSIGNALED(status)) {
            fault = name + " ended by signal " + std::to_string(WTERMSIG(status));
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            fault = name + " exited with status " + std::to_string(WEXITSTATUS(status));
        } else if (done < text.size() || unread > 0) {
            fault = name + " exited without reading its input";
        }
        if (fault.empty()) return true;
        if (!said.empty()) fault += ": " + said;
        *error = fault;
        return false;
    }

    // The first line the command wrote on its error output, cut to a length a prompt can show.
    static std::string first_line(std::FILE* f) {
        if (f == nullptr) return {};
        std::rewind(f);
        std::string line;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 200) {
            if (c >= 0x20 && c != 0x7F) line.push_back(static_cast<char>(c));
        }
        return line;
    }

    std::vector<std::string> argv_;
    std::string run_;
};

}  // namespace

std::chrono::milliseconds printer_wait_from_environment() {
    const char* text = std::getenv("HOMEINV_PRINTER_TIMEOUT");
    if (text == nullptr || *text == '\0' || std::strspn(text, "0123456789") != std::strlen(text) ||
        std::strlen(text) > 4) {
        return kPrinterWait;
    }
    const int seconds = std::atoi(text);
    if (seconds < 1 || seconds > 3600) return kPrinterWait;
    return std::chrono::seconds(seconds);
}

PrinterDevice::Written PrinterDevice::write_waiting(int fd, std::string_view bytes,
                                                    const std::function<bool()>& reader_gone) {
    cancelled_ = false;
    set_nonblocking(fd);
    Written w;
    auto progress = std::chrono::steady_clock::now();
    while (w.bytes < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + w.bytes, bytes.size() - w.bytes);
        if (n > 0) {
            w.bytes += static_cast<std::size_t>(n);
            progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            w.end = Written::End::Failed;
            w.error = n < 0 ? errno : 0;
            return w;
        }
        if (reader_gone && reader_gone()) {
            w.end = Written::End::ReaderGone;
            return w;
        }
        switch (wait_for(fd, progress)) {
            case Waited::Ready:
                break;
            case Waited::Stalled:
                w.end = Written::End::Stalled;
                return w;
            case Waited::Cancelled:
                w.end = Written::End::Cancelled;
                return w;
        }
    }
    return w;
}

PrinterDevice::Waited PrinterDevice::wait_for(int fd, std::chrono::steady_clock::time_point since) {
    if (fd >= 0) {
        pollfd pfd{fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(kPrinterPoll.count()));
        if (r > 0) return Waited::Ready;
    } else {
        ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPrinterPoll).count()));
    }
    if (waiting_ && waiting_()) {
        cancelled_ = true;  // the caller ends what it waited for and gives up
        return Waited::Cancelled;
    }
    if (std::chrono::steady_clock::now() - since >= stall_timeout_) return Waited::Stalled;
    return Waited::Ready;
}

std::string PrinterDevice::stall_seconds() const {
    const auto ms = stall_timeout_.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string PrinterDevice::stall_text() const {
    return "has taken nothing for " + stall_seconds();
}

std::string printer_text_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        bool control = i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\f');
        if (i == bytes.size() || control) {
            out += cp437_to_utf8(bytes.substr(start, i - start));
            if (control) out.push_back(bytes[i]);
            start = i + 1;
        }
    }
    return out;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    auto usable = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p(name);
        if (usable(p)) return p;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (usable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string default_printer_setting() {
    return find_on_path("lp") ? "|lp" : "homeinv-print.prn";
}

std::optional<PrinterSetting> parse_printer_setting(std::string_view text, std::string* error) {
    std::string chosen;
    if (text.empty()) {
        chosen = default_printer_setting();
        text = chosen;
    }
    PrinterSetting setting;
    setting.default_file = text.front() != '|' && !chosen.empty();
    setting.wait = printer_wait_from_environment();
    if (text.front() == '|') {
        setting.kind = PrinterSetting::Kind::Command;
        std::string_view rest = text.substr(1);
        while (!rest.empty()) {
            std::size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::size_t end = rest.find_first_of(" \t");
            setting.argv.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        if (setting.argv.empty()) {
            *error = "the printer command is empty";
            return std::nullopt;
        }
        return setting;
    }
    constexpr std::string_view kFile = "FILE:";
    if (text.substr(0, kFile.size()) == kFile) text.remove_prefix(kFile.size());
    if (text.empty()) {
        *error = "the printer file name is empty";
        return std::nullopt;
    }
    setting.path = std::string(text);
    return setting;
}

std::unique_ptr<PrinterDevice> open_printer(const PrinterSetting& setting) {
    std::unique_ptr<PrinterDevice> device;
    if (setting.kind == PrinterSetting::Kind::Command) {
        device = std::make_unique<CommandPrinter>(setting.argv);
    } else {
        device = std::make_unique<FilePrinter>(setting.path, setting.wait);
        if (setting.default_file) device->set_default_file(setting.path);
    }
    device->set_stall_timeout(setting.wait);
    return device;
}

std::unique_ptr<PrinterDevice> make_printer(std::string_view setting, std::string* error) {
    std::optional<PrinterSetting> parsed = parse_printer_setting(setting, error);
    if (!parsed) return nullptr;
    return open_printer(*parsed);
}

PrinterOutput::PrinterOutput(PrinterDevice& device, Ask ask) : device_(device), ask_(std::move(ask)) {}

PrinterOutput::~PrinterOutput() {
    if (!finished_ && !aborted_) device_.abandon_run();
}

void PrinterOutput::send(std::string_view bytes) {
    if (aborted_ || bytes.empty()) return;
    held_.append(bytes);
    section_ends_.push_back(held_.size());
    if (held_.size() >= kPrinterBuffer) flush();
}

void PrinterOutput::flush() {
    if (flushing_) return;  // a prompt about this very flush is showing
    flushing_ = true;
    std::size_t at = 0;
    std::size_t section = 0;  // the section that byte `at` belongs to
    while (!aborted_ && at < held_.size()) {
        std::string error;
        const std::size_t taken = device_.write(std::string_view(held_).substr(at), &error);
        taken_ += std::min(taken, held_.size() - at);
        at += std::min(taken, held_.size() - at);
        if (at == held_.size()) break;
        if (device_.cancelled()) {  // Ctrl-Esc while the printer took nothing: no more of this run
            cancelled_ = aborted_ = true;
            device_.abandon_run();
            break;
        }
        while (section_ends_[section] <= at) ++section;
        switch (ask_(error)) {
            case CriticalAnswer::Retry:
                continue;
            case CriticalAnswer::Ignore:
            case CriticalAnswer::Fail:
                at = section_ends_[section];  // the rest of that section is lost; the report goes on
                continue;
            case CriticalAnswer::Abort:
                aborted_ = true;
                device_.abandon_run();
                break;
        }
    }
    held_.clear();
    section_ends_.clear();
    flushing_ = false;
}

void PrinterOutput::finish() {
    if (finished_ || aborted_) return;
    flush();
    if (aborted_) return;
    for (;;) {
        std::string error;
        if (device_.end_run(&error)) break;
        if (device_.cancelled()) {  // Ctrl-Esc while the spooler took the job: it was not submitted
            cancelled_ = aborted_ = true;
            device_.abandon_run();
            break;
        }
        const CriticalAnswer answer = ask_(error);
        if (answer == CriticalAnswer::Retry) continue;
        aborted_ = answer == CriticalAnswer::Abort;
        device_.abandon_run();
        break;
    }
    finished_ = true;
}

}  // namespace homeinv
