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

// The rows are `chunks` in order, then `rows`: the rows of a block made on another thread are
// handed on whole, not copied by the run's thread.
struct StreamRowSink {
    std::vector<StreamRows> chunks;
    StreamRows rows;  // those added by the run's own thread since the last chunk
};

// The status of a run stopped by its caller (StreamReport::cancel).
inline constexpr int stream_cancelled_status = 130;

// Moves `rows` to the end of the sink's rows as a chunk, leaving `rows` empty.
void hand_stream_rows(StreamRowSink& sink, StreamRows& rows);

}  // namespace hapld
