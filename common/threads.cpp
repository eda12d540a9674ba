/*
 * Reads a thread count and starts threads, turning a refused start into false so that the caller
 * can go on without that thread.
 */
#include "common/threads.hpp"

#include <cstdio>
#include <malloc.h>
#include <system_error>

namespace hapld {

bool read_threads(const char* text, int& threads) {
    if (!text || !*text) return false;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = 10 * value + (*p - '0');
        // Tested at each digit, so that a long string ends as soon as it passes the limit;
        // `threads` is set only on success.
        if (value > max_threads) return false;
    }
    if (value < 1) return false;
    threads = value;
    return true;
}

// Each time the heap grows it takes 8 MiB more than was asked for, so it grows less often.
void prepare_threaded_allocation() { mallopt(M_TOP_PAD, 8 << 20); }

bool try_start_thread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void report_threads_started(int started, int asked) {
    std::fprintf(stderr, "Warning: only %d of %d threads could be started; running on %d\n", started, asked, started);
}

}  // namespace hapld
