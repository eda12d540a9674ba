// Runs a built program the way a pipeline would and captures what it did.
#pragma once

#include <string>
#include <vector>

namespace hapld {

struct ProgramResult {
    int status;        // exit status, or 128 + signal number when killed
    std::string out;   // standard output (empty when it went to `stdout_path` or a closed pipe)
    std::string err;   // standard error
    bool timed_out = false;  // killed by the watchdog (status is then 128 + SIGKILL)
    // Peak resident memory in KiB (ru_maxrss). Linux counts the fork of the test process
    // before the exec too, so it is never below the program's own figure.
    long peak_rss_kb = 0;
};

struct ProgramRun {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::string input;              // fed on standard input
    std::string stdout_path;        // when set, standard output goes to this file instead
    std::string cwd;                // when set, the program runs in this folder
    // When above 0, a watchdog: a program still running after this many seconds is killed,
    // with every process it started (it runs in a process group of its own then).
    double timeout_seconds = 0;
    bool closed_pipe_output = false;  // standard output is a pipe whose reading end is closed
};

ProgramResult run_program(const ProgramRun& run);

// A fresh empty folder under the system's temporary folder, removed at exit.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace hapld
