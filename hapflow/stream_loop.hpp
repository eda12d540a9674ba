// hapflow's reading loop, shared by its runs: records into loci, loci flushed by the window,
// at a group change and at the end of the input. A run type says how a complete locus is
// prepared and how a flushed head is paired (at once, or later on other threads), so that
// every run takes the records by this one loop:
//   state              the loop's StreamState (the loci and where the records have got to),
//                      made by the run's caller and lent to the run;
//   complete_tail()    the newest locus is complete;
//   flush_head()       pairs the head (now or later) and takes it off the queue;
//   start_group()      after the old group's loci are flushed: what a new group starts with;
//   drained()          a window flush emptied the queue;
//   before_enqueue()   the next locus is about to be added (enqueue may move storage);
//   before_failure()   a failure is about to be reported: the lines before it come first;
//   finish()           the input is over and every locus flushed.
#pragma once

#include "common/failure.hpp"
#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapflow/block_reader.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_state.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace hapld {

namespace stream_loop {

inline bool queue_empty(const StreamLocusQueue& queue) { return queue.tail < queue.head; }

// Positions are compared as 64-bit so that a distance beyond 32 bits cannot wrap.
inline bool beyond_window(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return (d < 0 ? -d : d) > ld_window;
}

template <class Run>
void flush_all(Run& run) {
    StreamLocusQueue& queue = run.state.queue;
    if (!queue_empty(queue)) run.complete_tail();
    while (queue.tail >= queue.head) run.flush_head();
}

// One record of a locus, with its genotype's code.
struct CodedRecord {
    int32_t group_key;
    int32_t position;
    int32_t aux_value;
    int32_t partition_key;
    int32_t person_id;
    uint8_t code;
};

// `line` counts only with a located input.
template <class Run>
[[noreturn]] void fail_genotype(Run& run, int32_t position, int32_t person_id, uint64_t line) {
    run.before_failure();
    if (const char* name = run.state.located_input)
        fail(1, "%s:%llu: genotype must be AA, Aa or aa (position %d, person %d)\n", name,
             static_cast<unsigned long long>(line), position, person_id);
    fail(1, "Genotype must be AA, Aa or aa, not %d\t%d\n", position, person_id);
}

// Adds a genotype to the newest locus. `line()` gives the record's line; asked only when the
// locus is full and lines are numbered.
template <class Run, class Line>
void add_to_tail(Run& run, int32_t person_id, uint8_t code, Line line) {
    if (add_genotype(run.state.queue, person_id, code) == max_genotypes) [[unlikely]] {
        run.before_failure();
        if (run.state.numbered_lines) {
            const StreamLocusQueue& queue = run.state.queue;
            const StreamLocus& locus = queue.loci[queue.tail];
            fail(2,
                 "Number of genotypes supported by the program (%d) exceeded\n"
                 "hapflow: line %llu: record %d of the locus at position %d, partition key %d: a locus takes %d "
                 "records at most\n",
                 max_genotypes, static_cast<unsigned long long>(line()), max_genotypes, locus.position,
                 locus.partition_key, max_genotypes - 1);
        }
        fail(2, "Number of genotypes supported by the program (%d) exceeded\n", max_genotypes);
    }
}

template <class Run, class Line>
void take_coded(Run& run, const CodedRecord& record, Line line) {
    StreamLocusQueue& queue = run.state.queue;
    StreamState& state = run.state;
    if (record.group_key != state.group_key) {
        flush_all(run);
        run.start_group();
        state.group_key = record.group_key;
        state.previous_position = -1;
        state.previous_partition_key = -1;
    }

    if (!queue_empty(queue) && record.position == state.previous_position &&
        record.partition_key == state.previous_partition_key) {
        add_to_tail(run, record.person_id, record.code, line);
        return;
    }

    if (!queue_empty(queue)) run.complete_tail();
    // Only the head is tested: the first head within the window stops the flush.
    while (queue.tail >= queue.head && beyond_window(queue.loci[queue.head].position, record.position))
        run.flush_head();
    if (queue_empty(queue)) run.drained();
    state.previous_position = record.position;
    state.previous_partition_key = record.partition_key;
    run.before_enqueue();
    enqueue(queue, record.position, record.aux_value, record.partition_key, record.person_id, record.code);
}

template <class Run>
void take_record(Run& run, const StreamRecord& record, const RecordReader& reader) {
    uint8_t code = 0;
    if (!genotype_code(record.genotype[0], record.genotype[1], code))
        fail_genotype(run, record.position, record.person_id, run.state.located_input ? reader_line(reader) : 0);
    take_coded(run, {record.group_key, record.position, record.aux_value, record.partition_key, record.person_id, code},
               [&] { return reader_line(reader); });
}

// A read that gave no record: the end of the input, or its failure. `place()` gives the line
// where a malformed record stopped, whether the input ended there and which field was not
// there or not a number (asked only then, and only with a located input or numbered lines).
struct EndPlace {
    uint64_t line;
    bool at_input_end;
    int field;
};

// What the integer fields of a record are, in words.
inline constexpr const char* field_names[] = {"the group key (field 1)", "the position (field 2)",
                                              "the auxiliary value (field 3)", "the partition key (field 4)",
                                              "the person id (field 5)"};

// `first`: no record was read before.
template <class Run, class Place>
void end_reading(Run& run, ReadResult result, RecordReader& reader, bool first, Place place) {
    if (result == ReadResult::read_error) {
        run.before_failure();
        if (reader.damaged) fail(1, "Could not read input file: compressed data damaged or cut short\n");
        errno = reader.read_errno;
        fail_with_errno(1, "Could not read input file");
    }
    if (result == ReadResult::malformed) {
        run.before_failure();
        if (const char* name = run.state.located_input) {
            const EndPlace where = place();
            fail(1, where.at_input_end ? "%s:%llu: record cut short at the end of the input\n"
                                       : "%s:%llu: not a record of five integers and a genotype\n",
                 name, static_cast<unsigned long long>(where.line));
        }
        if (run.state.numbered_lines) {
            const EndPlace where = place();
            const auto line = static_cast<unsigned long long>(where.line);
            // A genotype is any two characters: only the end of the input cuts one short.
            if (where.at_input_end || where.field > 4)
                fail(1, "hapflow: line %llu: record cut short at the end of the input\n", line);
            fail(1, "hapflow: line %llu: %s is not an integer%s\n", line, field_names[where.field],
                 first && where.field == 0 ? "; the input has no header line" : "");
        }
        throw Failure{1, {}};  // ends the run without a word
    }
}

// The input is over: closes its descriptor when `close_input` is set and flushes every locus.
template <class Run>
void finish_reading(Run& run, RecordReader& reader, bool close_input) {
    if (close_input) ::close(reader.fd);
    flush_all(run);
    run.finish();
}

// Takes every record of `reader`.
template <class Run>
void read_records(Run& run, RecordReader& reader, bool close_input) {
    StreamRecord record;
    for (bool first = true;; first = false) {
        const ReadResult result = read_record(reader, record);
        if (result != ReadResult::record) {
            end_reading(run, result, reader, first,
                        [&] { return EndPlace{reader_line(reader), reader_at_end(reader), reader.malformed_field}; });
            break;
        }
        progress_record();
        take_record(run, record, reader);
    }
    finish_reading(run, reader, close_input);
}

// Takes the runs `source.next` gives (the records of `reader`, in order, and how they end as
// read_record tells it).
template <class Run, class Source>
void read_runs(Run& run, Source& source, RecordReader& reader, bool close_input) {
    RecordRun records;
    for (bool first = true;; first = false) {
        const ReadResult result = source.next(records);
        if (result != ReadResult::record) {
            end_reading(run, result, reader, first, [&] {
                return EndPlace{source.line_of_end(), source.ended_at_input_end(), source.field_of_end()};
            });
            break;
        }
        progress_record();
        if (records.bad)
            fail_genotype(run, records.position, records.first[0].key,
                          run.state.located_input ? source.line_of_run_record(records, 0) : 0);
        take_coded(run,
                   {records.group_key, records.position, records.aux_value, records.partition_key,
                    records.first[0].key, records.first[0].code},
                   [&] { return source.line_of_run_record(records, 0); });
        // The rest go on the locus the first is on, at once while it has room.
        const int32_t rest = records.count - 1;
        const int32_t added = rest > 0 ? add_genotypes(run.state.queue, records.first + 1, rest) : 0;
        for (int32_t k = 0; k < added; ++k) progress_record();
        if (added < rest) {
            progress_record();
            add_to_tail(run, records.first[1 + added].key, records.first[1 + added].code,
                        [&] { return source.line_of_run_record(records, 1 + added); });
        }
    }
    finish_reading(run, reader, close_input);
}

// Runs `read` (one of the loops above) with the progress line watching `run`. On a failure the
// lines of the pairs made before it are written first, as they were as they were made; a write
// that fails then is the last part of the output, written at the end by one thread too, and
// does not replace the failure.
template <class Run, class Read>
void watched_run(Run& run, LineWriter& lines, Read read) {
    struct RunEnd {
        ~RunEnd() { progress_watch(nullptr, nullptr, nullptr); }
    } run_end;
    progress_watch(nullptr, &run.state.group_key, &run.state.previous_position);
    try {
        read();
    } catch (...) {
        try {
            flush_lines(lines);
        } catch (...) {
        }
        throw;
    }
    flush_lines(lines);
}

}  // namespace stream_loop

}  // namespace hapld
