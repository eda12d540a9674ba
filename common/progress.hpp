// A one-line progress report on standard error while a run goes on: where the input has got
// to, records read, pairs written and the time taken, refreshed at most once a second and
// erased at the end. Only when standard error is a terminal and the results do not go to a
// terminal too; otherwise nothing is written and the counting costs a test per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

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
// hapwin: the position of the anchor the pairing has reached, shown beside the reader's
// place (the pairs of a long final flush are made well after the last record is read). Set
// on the run's thread, read by whichever thread looks at the clock.
inline constexpr int64_t no_pairing = std::numeric_limits<int64_t>::min();
inline std::atomic<int64_t> pairing_position{no_pairing};
void look_at_clock();
}  // namespace progress_detail

// Turns the report on when standard error is a terminal and `output_fd` is not. While it is
// on, stderr is a stream that erases the report before anything else is written there.
void progress_start(const char* program, int output_fd);

// What the report shows as the place reached; any may be null. The pairing's place is
// forgotten until progress_pairing gives it again.
void progress_watch(const char* sequence, const int32_t* group, const int32_t* position);

// The pairing has reached the anchor at `position`.
inline void progress_pairing(int32_t position) {
    if (progress_detail::state.on) progress_detail::pairing_position.store(position, std::memory_order_relaxed);
}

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
