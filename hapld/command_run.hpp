// The start and end of a hapld command's run, shared by the commands (inline: the Python module
// compiles hapld pairs without the other commands).
#pragma once

#include "common/failure.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "common/work_pool.hpp"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace hapld {

// The cores this process may use (1 to max_threads): the default of -t/--threads.
inline int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, max_threads);
}

// Workers beside this thread for a run of `threads`; none (a null pool) for one thread, or when
// only this thread could start.
inline std::unique_ptr<WorkPool> start_work_pool(int threads) {
    std::unique_ptr<WorkPool> pool;
    if (threads <= 1) return pool;
    prepare_threaded_allocation();
    pool = std::make_unique<WorkPool>(threads - 1);
    const int started = pool->workers() + 1;
    if (started < threads) report_threads_started(started, threads);
    if (started == 1) pool.reset();
    return pool;
}

// -t/--threads' value: 1 to max_threads; Failure{1} naming `command` otherwise.
inline int read_threads_option(const char* value, const char* command) {
    int threads = 0;
    if (!read_threads(value, threads))
        fail(1, "%s: --threads takes a whole number from 1 to %d, not '%s'\n", command, max_threads, value);
    return threads;
}

// What the options' reading leaves: the operands, and the first refusal, kept until every
// option is read so that --help and --version win.
struct ReadOptions {
    std::vector<std::string> operands;
    std::optional<Failure> refused;
};

// Reads the options of argv with getopt_long (whose own messages name `command`), handing each
// code and value to `take`, which returns false for a code that is none of the command's.
template <class Take>
ReadOptions read_options(const char* command, int argc, char** argv, const char* short_options,
                         const std::vector<option>& long_options, Take&& take) {
    std::vector<char*> args(argv, argv + argc);
    std::string invoked = command;
    args[0] = invoked.data();
    args.push_back(nullptr);
    optind = 0;
    opterr = 1;
    ReadOptions read;
    for (int c; (c = getopt_long(argc, args.data(), short_options, long_options.data(), nullptr)) != -1;) try {
        if (!take(c, optarg)) fail(1, "Try '%s --help'.\n", command);  // getopt_long has named the problem
    } catch (Failure& failure) {
        if (!read.refused) read.refused = std::move(failure);
    }
    for (int k = optind; k < argc; ++k) read.operands.emplace_back(args[static_cast<size_t>(k)]);
    return read;
}

// The one input file of a command that reads one: Failure{1} naming `command` for none or more.
inline std::string one_input_file(const std::vector<std::string>& operands, const char* command) {
    if (operands.empty()) fail(1, "%s: no input file (see %s --help)\n", command, command);
    if (operands.size() > 1) fail(1, "%s: one input file, not %zu\n", command, operands.size());
    return operands[0];
}

// Names the failure as `command`'s: the library's own messages ("Error reading file F") too.
inline void name_failure(Failure& failure, const char* command) {
    const std::string prefix = std::string(command) + ": ";
    if (failure.message.rfind(prefix, 0) != 0 && failure.message.rfind("Try ", 0) != 0)
        failure.message.insert(0, prefix);
}

// Runs `body` as `command`: a failure is named as the command's and rethrown for the caller to
// report, a failed allocation is one of status 2. The in-process runs (the Python module's,
// with their cancel) are this alone.
template <class Body>
void run_named(const char* command, Body&& body) {
    try {
        body();
    } catch (Failure& failure) {
        name_failure(failure, command);
        throw;
    } catch (const std::bad_alloc&) {
        fail(2, "%s: out of memory\n", command);
    }
}

// The run of a command whose settings carry `help`, `version` and `cancel`, as run_named: the
// settings from `parse`, given `cancel` (an in-process caller's; null from main), then the help
// (`write_help`), the version or `run` of them.
template <class Parse, class Run>
void run_settings_command(const char* command, const std::atomic<bool>* cancel, Parse&& parse,
                          void (*write_help)(std::FILE*), Run&& run) {
    run_named(command, [&] {
        auto settings = parse();
        settings.cancel = cancel;
        if (settings.help) write_help(stdout);
        else if (settings.version) write_version(stdout, command);
        else run(settings);
    });
}

// The command's run from main: run_named of `body` (the options read, then the help, the
// version or the run), its failure rethrown for main to write; returns the status once
// standard output is flushed.
template <class Body>
int run_command(const char* command, Body&& body) {
    run_named(command, body);
    if (std::fflush(stdout) != 0) {
        std::perror("Could not write output");
        return 1;
    }
    return 0;
}

}  // namespace hapld
