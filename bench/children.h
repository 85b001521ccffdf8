// Programs run as measured child processes: the homeinv binary's companion commands, and this program
// again in one of its child modes.  Each runs alone, so its time and its peak memory are its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace homeinv::bench {

struct ChildRun {
    bool ok = false;       // started, and exited with status 0
    long peak_kib = -1;    // the child's peak resident size (ru_maxrss from wait4)
    double seconds = 0;    // from its fork to the end of its wait4
    long starter_kib = 0;  // the starter's resident size when it forked, which the child's peak counts
    std::string error;     // what went wrong, with the first lines the child wrote to standard error
};

// Runs the program argv[0] (a path) with arguments argv, its standard input /dev/null, its standard
// output written to `out` and its standard error to `err`.  The child is started from a small
// intermediate process, this program run again with --spawn: Linux folds the resident size of the
// process image that exec replaces into the maximum it reports, so a child forked from the benchmark
// itself, which holds the data sets, would report at least the benchmark's size.
ChildRun run_measured(const std::vector<std::string>& argv, const std::filesystem::path& out,
                      const std::filesystem::path& err);

// The intermediate: `homeinv-bench --spawn OUT ERR PROGRAM [ARG...]`.  Starts the program, waits for it
// and prints its peak size, its time, its wait status and the intermediate's own resident size.
int spawn_measured(int argc, char** argv);

// This program's own path, for running it again in a child mode.
std::string self_path();

}  // namespace homeinv::bench
