// How the twin tests run a fast build against the plain one: with 1, 2, 3 and 8 threads (fewer
// under the sanitizers, below), each with the kernels the CPU offers, with the portable ones
// (HAPLD_KERNELS=portable) and, where the build and CPU have them, the AVX2 ones. The plain
// build, run with one thread, is the reference for all of them: for every thread count the
// output, the messages and the status must be its own, also when the run fails part-way.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HAPLD_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define HAPLD_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define HAPLD_UNDER_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HAPLD_UNDER_ASAN 1
#endif

namespace hapld {

// Under the sanitizers every run is many times slower. ThreadSanitizer looks for races, which
// need more than one thread: two and eight threads there, with the kernels the CPU offers.
// AddressSanitizer: one thread and eight.
#if defined(HAPLD_UNDER_TSAN)
inline constexpr int thread_counts[] = {2, 8};
#elif defined(HAPLD_UNDER_ASAN)
inline constexpr int thread_counts[] = {1, 8};
#else
inline constexpr int thread_counts[] = {1, 2, 3, 8};
#endif

// The damaged-input runs: each thread count of both builds against the plain build on one
// thread, so the counts include 1 (the fast build) and one above the cores of most machines,
// with more threads than blocks in flight. The sanitizers keep two: ThreadSanitizer an odd
// count and eight.
#if defined(HAPLD_UNDER_TSAN)
inline constexpr int damage_thread_counts[] = {3, 8};
#elif defined(HAPLD_UNDER_ASAN)
inline constexpr int damage_thread_counts[] = {1, 8};
#else
inline constexpr int damage_thread_counts[] = {1, 2, 3, 8, 64};
#endif

struct FastRun {
    int threads;
    const char* kernels;  // HAPLD_KERNELS in the environment, or null for the CPU's choice
};

// Whether a run may force the AVX2 kernels: asked of the CPU here, apart from the programs' own
// choice, in a build that has the vector kernels.
inline bool avx2_kernels_here() {
#if defined(__x86_64__) && !defined(HAPLD_NO_VECTORS)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The kernel choices at one thread count: a test takes the thread count as its parameter and
// holds every run against one plain run.
inline std::vector<FastRun> fast_runs(int threads) {
#ifdef HAPLD_UNDER_TSAN
    return {{threads, nullptr}};
#else
    std::vector<FastRun> runs = {{threads, nullptr}, {threads, "portable"}};
    if (avx2_kernels_here()) runs.push_back({threads, "avx2"});
    return runs;
#endif
}

inline std::string fast_run_name(const FastRun& run) {
    return std::to_string(run.threads) + (run.threads == 1 ? " thread" : " threads") +
           (run.kernels ? std::string(", ") + run.kernels + " kernels" : std::string());
}

inline std::ostream& operator<<(std::ostream& os, const FastRun& run) { return os << fast_run_name(run); }

// The start of the fast build's command line under `run`: the program through env(1) when a
// kernel set is asked for, then --threads N (so before hapflow's file arguments).
inline std::vector<std::string> fast_command(const FastRun& run, const std::string& program) {
    std::vector<std::string> argv;
    if (run.kernels) argv = {"/usr/bin/env", std::string("HAPLD_KERNELS=") + run.kernels};
    argv.insert(argv.end(), {program, "--threads", std::to_string(run.threads)});
    return argv;
}

// `argv` with standard output limited to `kilobytes` KiB: writes past the limit fail with EFBIG
// (SIGXFSZ is ignored), as on a disk that fills up after part of the output is written.
inline std::vector<std::string> with_file_size_limit(int kilobytes, const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped = {"/bin/bash", "-c",
                                        "trap '' XFSZ; ulimit -f " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace hapld
