// The start and end of a hapld command's run, shared by the commands (inline: the Python module
// compiles hapld pairs without the other commands).
#pragma once

#include "common/failure.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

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

// Names the failure as `command`'s: the library's own messages ("Error reading file F") too.
inline void name_failure(Failure& failure, const char* command) {
    const std::string prefix = std::string(command) + ": ";
    if (failure.message.rfind(prefix, 0) != 0 && failure.message.rfind("Try ", 0) != 0)
        failure.message.insert(0, prefix);
}

// Runs `body` (the options read, then the help, the version or the run) as `command`: a failure
// is named as the command's and rethrown for main to write, a failed allocation is one of
// status 2; returns the status once standard output is flushed.
template <class Body>
int run_command(const char* command, Body&& body) {
    try {
        body();
    } catch (Failure& failure) {
        name_failure(failure, command);
        throw;
    } catch (const std::bad_alloc&) {
        fail(2, "%s: out of memory\n", command);
    }
    if (std::fflush(stdout) != 0) {
        std::perror("Could not write output");
        return 1;
    }
    return 0;
}

}  // namespace hapld
