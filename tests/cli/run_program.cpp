/*
 * Runs a program as a child process whose input, output and messages normally pass through files
 * in a fresh temporary folder. run_program writes the input file, forks, redirects the three
 * streams in the child, waits for it and reads the files back. With files instead of pipes, the
 * parent can simply wait, since a child cannot block on a pipe that nobody drains. Every folder
 * made is recorded in one process-wide list, which is emptied from disk at normal exit.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hapld {

namespace {

struct TempDirs {
    std::vector<std::string> paths;
    ~TempDirs() {
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor, so the remaining folders still get their turn.
        for (const auto& p : paths) {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    }
};

TempDirs& temp_dirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hapld-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    temp_dirs().paths.push_back(pattern);
    return pattern;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

ProgramResult run_program(const ProgramRun& run) {
    const std::string dir = make_temp_dir();
    const std::string in_path = dir + "/stdin";
    const std::string out_path = run.stdout_path.empty() ? dir + "/stdout" : run.stdout_path;
    const std::string err_path = dir + "/stderr";
    write_file(in_path, run.input);

    std::vector<char*> argv;
    // The pointers borrow from `run.argv`, which outlives the call; building the array before the
    // fork spares the child any allocation.
    for (const auto& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A pipe that nobody reads: its reading end is closed before the program starts, so that
    // every write to it fails (SIGPIPE, or EPIPE where the signal is ignored).
    int closed_pipe[2] = {-1, -1};
    if (run.closed_pipe_output) {
        if (pipe(closed_pipe) != 0) throw std::runtime_error("pipe failed");
        close(closed_pipe[0]);
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = run.closed_pipe_output ? closed_pipe[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips static destructors, so a failed child does not delete the parent's temporary
        // folders.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Done after the opens, so a relative `stdout_path` is resolved in the caller's folder,
        // but a relative argv[0] in `cwd`.
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
        if (run.timeout_seconds > 0) setpgid(0, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (run.closed_pipe_output) close(closed_pipe[1]);
    int wstatus = 0;
    bool timed_out = false;
    rusage usage{};
    if (run.timeout_seconds > 0) {
        // Set here too, so that the group exists before the kill whichever process runs first.
        setpgid(pid, pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(run.timeout_seconds);
        for (;;) {
            const pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
            if (done < 0) throw std::runtime_error("wait4 failed");
            if (done == pid) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                // A negative pid signals the whole group; the blocking wait4 then reaps the child.
                kill(-pid, SIGKILL);
                if (wait4(pid, &wstatus, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else if (wait4(pid, &wstatus, 0, &usage) < 0) {
        throw std::runtime_error("wait4 failed");
    }
    ProgramResult result;
    result.timed_out = timed_out;
    result.peak_rss_kb = usage.ru_maxrss;
    // Exit status 3 stays 3; death by SIGKILL (9) becomes 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = run.stdout_path.empty() && !run.closed_pipe_output ? read_file(out_path) : std::string();
    result.err = read_file(err_path);
    return result;
}

}  // namespace hapld
