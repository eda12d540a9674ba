// `hapld stream`'s table as values in place of its lines, for a caller that takes them typed
// (the Python module): a row per reported pair, in the order of the table's lines whatever the
// threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace hapld {

struct StreamRows {
    std::vector<int32_t> partition, group, pos_a, pos_b, n_hap;
    std::vector<double> r2, r, dprime;
};

struct StreamRowSink {
    StreamRows rows;
};

// The status of a run stopped by its caller (StreamReport::cancel).
inline constexpr int stream_cancelled_status = 130;

// Moves the rows of `from` to the end of `to`, leaving `from` empty with its room.
void append_stream_rows(StreamRows& to, StreamRows& from);

}  // namespace hapld
