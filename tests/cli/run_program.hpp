// Runs a built program the way a pipeline would and captures what it did.
#pragma once

#include <string>
#include <vector>

namespace hapld {

struct ProgramResult {
    int status;        // exit status, or 128 + signal number when killed
    std::string out;   // standard output (empty when it went to `stdout_path` or a closed pipe)
    std::string err;   // standard error
    bool timed_out = false;  // killed (SIGKILL) when its time limit passed
};

struct ProgramRun {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::string input;              // fed on standard input
    std::string stdout_path;        // when set, standard output goes to this file instead
    std::string cwd;                // when set, the program runs in this folder
    int time_limit_seconds = 0;     // when above 0, the program is killed once it runs longer
    bool closed_pipe_output = false;  // standard output is a pipe whose reading end is closed
};

ProgramResult run_program(const ProgramRun& run);

// A fresh empty folder under the system's temporary folder, removed at exit.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace hapld
