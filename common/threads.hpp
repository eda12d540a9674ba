// The --threads option of both programs.
#pragma once

#include <functional>
#include <thread>

namespace hapld {

inline constexpr int max_threads = 256;

// Reads a thread count: a whole decimal number from 1 to 256, with nothing after it. False for
// anything else (empty, a sign, a word, a fraction, out of range).
bool read_threads(const char* text, int& threads);

// Sets up the C library's allocator for a run on several threads, before they start: each
// thread's heap grows 8 MB at a time, not 128 KB, so that the memory a run takes at its start
// (a locus, a record, a buffer at a time on each thread) takes one change of the mappings, not
// one for every few allocations, which waits for the other threads' page faults.
void prepare_threaded_allocation();

// Starts `body` on `thread`; false when the system has no room for another thread (a process
// limit), in which case the caller does the work another way.
bool try_start_thread(std::thread& thread, std::function<void()> body);

// The warning of a run that could start only `started` of the `asked` threads (its own one
// included); the output is that of any count.
void report_threads_started(int started, int asked);

}  // namespace hapld
