#include "hapflow/stream_run.hpp"

#include "common/failure.hpp"
#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapflow/locus_packing.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace hapld {

namespace {

struct RunState {
    StreamLocusQueue queue{};
#if !HAPLD_PLAIN
    PersonSlots slots;  // of the current group
#endif
    int32_t group_key = -1;
    int32_t previous_position = -1;
    int32_t previous_partition_key = -1;

    // Failures are thrown through the run: the loci are released on every way out.
    ~RunState() { free_locus_list(queue); }
};

bool queue_empty(const StreamLocusQueue& queue) { return queue.tail < queue.head; }

// The genotype test on the raw characters: both upper- or lower-case a, up to the case bit.
// "aA" is taken as "Aa". Code bit 1 is the case bit of the first character, bit 0 that of
// the second.
bool genotype_code(unsigned char c1, unsigned char c2, uint8_t& code) {
    if ((c1 | c2 | 0x20) != 0x61) return false;
    if (c1 == 'a' && c2 == 'A') {
        c1 = 'A';
        c2 = 'a';
    }
    code = static_cast<uint8_t>(((c1 >> 4) & 2) | ((c2 >> 5) & 1));
    return true;
}

// The newest locus is complete: the next one begins, the group changes or the input ends.
// The fast build packs it first, while its entries are still in record order.
void complete_locus(RunState& run) {
    StreamLocusQueue& queue = run.queue;
#if !HAPLD_PLAIN
    const StreamLocus& locus = queue.loci[queue.tail];
    LocusPlanes& planes = queue.planes[static_cast<size_t>(queue.tail)];
    pack_locus(run.slots, genotypes_of(queue, locus), locus.genotype_count, planes);
#endif
    complete_tail(queue);
}

void flush_all(RunState& run, LineWriter& output) {
    StreamLocusQueue& queue = run.queue;
    if (queue.tail != -1) complete_locus(run);
    while (queue.tail >= queue.head) {
        calculate_ld(queue, run.group_key, output);
        dequeue(queue);
    }
}

// Positions are compared as 64-bit so that a distance beyond 32 bits cannot wrap.
bool beyond_window(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return (d < 0 ? -d : d) > ld_window;
}

void take_record(RunState& run, const StreamRecord& record, LineWriter& output) {
    uint8_t code = 0;
    if (!genotype_code(record.genotype[0], record.genotype[1], code))
        fail(1, "Genotype must be AA, Aa or aa, not %d\t%d\n", record.position, record.person_id);

    StreamLocusQueue& queue = run.queue;
    if (record.group_key != run.group_key) {
        flush_all(run, output);
#if !HAPLD_PLAIN
        forget_person_slots(run.slots);
#endif
        run.group_key = record.group_key;
        run.previous_position = -1;
        run.previous_partition_key = -1;
        reset_locus_list(queue);
    }

    if (!queue_empty(queue) && record.position == run.previous_position &&
        record.partition_key == run.previous_partition_key) {
        if (add_genotype(queue, record.person_id, code) == max_genotypes)
            fail(2, "Number of genotypes supported by the program (%d) exceeded\n", max_genotypes);
        return;
    }

    if (!queue_empty(queue)) complete_locus(run);
    // Only the head is tested: the first head within the window stops the flush.
    while (queue.tail >= queue.head && beyond_window(queue.loci[queue.head].position, record.position)) {
        calculate_ld(queue, run.group_key, output);
        dequeue(queue);
    }
    if (queue_empty(queue)) reset_locus_list(queue);
    run.previous_position = record.position;
    run.previous_partition_key = record.partition_key;
    enqueue(queue, record.position, record.aux_value, record.partition_key, record.person_id, code);
}

void read_records(RunState& run, RecordReader& reader, bool close_input, LineWriter& output) {
    StreamRecord record;
    for (;;) {
        const ReadResult result = read_record(reader, record);
        if (result == ReadResult::end_of_input) break;
        if (result == ReadResult::read_error) {
            if (reader.damaged) fail(1, "Could not read input file: compressed data damaged or cut short\n");
            errno = reader.read_errno;
            fail_with_errno(1, "Could not read input file");
        }
        if (result == ReadResult::malformed) throw Failure{1, {}};  // ends the run without a word
        progress_record();
        take_record(run, record, output);
    }
    if (close_input) ::close(reader.fd);
    flush_all(run, output);
}

}  // namespace

void process_stream(RecordReader& reader, bool close_input, FILE* output) {
    RunState run;
#if HAPLD_PLAIN
    init_locus_list(run.queue);
#else
    init_locus_list(run.queue, true);
    init_person_slots(run.slots);
#endif
    // The progress line stops looking at this run on every way out, a failure's too.
    struct RunEnd {
        ~RunEnd() { progress_watch(nullptr, nullptr, nullptr); }
    } run_end;
    progress_watch(nullptr, &run.group_key, &run.previous_position);
    LineWriter lines = stream_writer(output);
    try {
        read_records(run, reader, close_input, lines);
    } catch (...) {
        // The lines of the pairs made before the failure are written, as they were as they were made.
        try {
            flush_lines(lines);
        } catch (...) {
        }
        throw;
    }
    flush_lines(lines);
}

}  // namespace hapld
