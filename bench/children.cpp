/*
 * Runs a program in a child process and measures its time and peak memory by way of two forks.
 * run_measured starts this binary again with --spawn and reads one line of four numbers from a
 * pipe; spawn_measured, in that second process, redirects the program's streams, runs it, waits
 * for it and prints the line. The printf in the one and the sscanf in the other must list the same
 * numbers in the same order.
 */
#include "children.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "timing.h"

namespace homeinv::bench {

namespace {

// The first few lines of a file, for an error message.
std::string head_of(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty string, since the first getline fails.
    std::ifstream in(file);
    std::string text, line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) text += (i ? " / " : "") + line;
    return text;
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// This process's resident size now, in KiB.
long resident_kib() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    // statm counts in pages: with pages of 4096 bytes, 1500 resident pages make 1500 * 4 = 6000
    // KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// while it is in use. execv finds the end of the list by the closing null.
std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (std::string& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string self_path() {
    static const std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
    return path;
}

ChildRun run_measured(const std::vector<std::string>& argv, const std::filesystem::path& out,
                      const std::filesystem::path& err) {
    ChildRun run;
    std::vector<std::string> args = {self_path(), "--spawn", out.string(), err.string()};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> cargs = c_args(args);  // made before the fork: the child only calls exec

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        run.error = "pipe failed";
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    // While this copy of the write end stays open, the read loop below would never see the end of
    // the file.
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        run.error = "fork failed";
        return run;
    }
    std::string report;
    char buf[256];
    ssize_t r;
    while ((r = read(pipe_fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(r));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    int child_status = -1;
    // Fewer than four numbers mean that the starter itself failed, so the error carries the
    // starter's own status, such as 127 when its execv failed.
    if (std::sscanf(report.c_str(), "%ld %lf %d %ld", &run.peak_kib, &run.seconds, &child_status,
                    &run.starter_kib) != 4) {
        run.error = "the starter failed (" + describe_status(status) + "): " + report;
        return run;
    }
    // The raw wait status travels through the pipe, so a signal can still be told from an exit: on
    // Linux an exit with status 3 arrives as 768.
    run.ok = WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0;
    if (!run.ok) run.error = argv[0] + ": " + describe_status(child_status) + ": " + head_of(err);
    return run;
}

int spawn_measured(int argc, char** argv) {
    if (argc < 5) return 2;
    const char* out = argv[2];
    const char* err = argv[3];
    const long starter_kib = resident_kib();
    std::int64_t t0 = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        int in_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        dup2(in_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execv(argv[4], argv + 4);
        // Reached when execv has failed, as it does not return otherwise. Standard error is
        // already the err file, so run_measured finds this text there.
        static const char kCannot[] = "cannot run the program\n";
        if (write(STDERR_FILENO, kCannot, sizeof kCannot - 1) < 0) _exit(127);
        _exit(127);
    }
    if (pid < 0) return 1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    double seconds = static_cast<double>(now_ns() - t0) / 1e9;
    std::printf("%ld %.6f %d %ld\n", usage.ru_maxrss, seconds, status, starter_kib);
    return 0;
}

}  // namespace homeinv::bench
