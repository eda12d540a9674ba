// A one-line progress report on standard error while a run goes on: where the input has got
// to, records read, pairs written and the time taken, refreshed at most once a second and
// erased at the end. Only when standard error is a terminal and the results do not go to a
// terminal too; otherwise nothing is written and the counting costs a test per call.
#pragma once

#include <cstdint>

namespace hapld {

struct ProgressState {
    bool on = false;
    uint32_t records_left = 0;  // before the clock is looked at again
    uint32_t pairs_left = 0;
    uint64_t records = 0;
    uint64_t pairs = 0;
    const char* sequence = nullptr;      // hapwin: the region being read
    const int32_t* group = nullptr;      // hapflow: the group key
    const int32_t* position = nullptr;   // the position reached
};

namespace progress_detail {
inline ProgressState state;
void look_at_clock();
}  // namespace progress_detail

// Turns the report on when standard error is a terminal and `output_fd` is not. While it is
// on, stderr is a stream that erases the report before anything else is written there.
void progress_start(const char* program, int output_fd);

// What the report shows as the place reached; any may be null.
void progress_watch(const char* sequence, const int32_t* group, const int32_t* position);

inline void progress_record() {
    ProgressState& s = progress_detail::state;
    if (!s.on) return;
    ++s.records;
    if (--s.records_left == 0) progress_detail::look_at_clock();
}

inline void progress_pair() {
    ProgressState& s = progress_detail::state;
    if (!s.on) return;
    ++s.pairs;
    if (--s.pairs_left == 0) progress_detail::look_at_clock();
}

// progress_pair for `count` pairs at once (lines made on other threads, counted as written).
inline void progress_pairs(uint64_t count) {
    ProgressState& s = progress_detail::state;
    if (!s.on || count == 0) return;
    s.pairs += count;
    if (count >= s.pairs_left) progress_detail::look_at_clock();
    else s.pairs_left -= static_cast<uint32_t>(count);
}

// Erases the report and turns it off; stderr is the plain stream again.
void progress_stop();

}  // namespace hapld
