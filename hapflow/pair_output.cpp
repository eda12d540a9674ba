/*
 * Pairs one anchor locus with the later loci of its partition key and turns each reported result
 * into an output line or a row of values. The key's chain is walked first, gathering the partners
 * and, in step with them, their queue indices. pair_anchor then reports each result to a LineSink
 * by partner number, which the sink maps back to a locus. The same path serves the queue's own
 * head and anchors paired on other threads through a view.
 */
#include "hapflow/pair_output.hpp"

#include "common/failure.hpp"
#include "common/progress.hpp"
#include "pairstats/pair_engine.hpp"

#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

namespace hapld {

namespace {

// Lives for one anchor's pairing. It keeps references and a bare pointer to the view, the anchor
// and the index list, so none of these may move or change before pair_anchor returns.
class LineSink final : public PairSink {
  public:
    LineSink(LineWriter& lines, StreamRows* rows, const StreamLociView& queue, const StreamLocus& head,
             int32_t group_key, const int32_t* later, bool counts)
        : lines_(lines), rows_(rows), queue_(queue), head_(head), group_key_(group_key), later_(later),
          counts_(counts) {}

    // `partner` counts within the list given to pair_anchor and is no queue index: with later =
    // {7, 12}, partner 1 is loci[12]. When rows are given they win over any line format.
    void report(int32_t partner, const PairStats& stats) override {
        if (counts_) progress_pair();
        if (rows_) {
            add_row(partner, stats);
            return;
        }
        if (queue_.lines != StreamLines::hapflow) {
            write_table_row(partner, stats);
            return;
        }
        const Column columns[] = {integer_column(head_.partition_key),
                                  integer_column(group_key_),
                                  integer_column(head_.position),
                                  integer_column(queue_.loci[later_[partner]].position),
                                  fixed6_column(stats.r_squared),
                                  fixed6_column(std::fabs(stats.d_prime)),
                                  integer_column(stats.haplotype_total)};
        write_line(lines_, columns, 7);
    }

  private:
    // R carries the sign of D: the core's D is that of the two upper-case alleles, which
    // equals that of the two lower-case ones, so R > 0 when the lower-case alleles tend to
    // share a haplotype.
    void write_table_row(int32_t partner, const PairStats& stats) {
        // r2 has lost the sign, so it is taken from D: r2 0.25 with a negative D gives -0.5, and a
        // D of 0 gives the positive root.
        const double r = stats.d_value < 0 ? -std::sqrt(stats.r_squared) : std::sqrt(stats.r_squared);
        const Column columns[] = {integer_column(head_.partition_key),
                                  integer_column(group_key_),
                                  integer_column(head_.position),
                                  integer_column(queue_.loci[later_[partner]].position),
                                  integer_column(stats.haplotype_total),
                                  fixed6_column(stats.r_squared),
                                  fixed6_column(r),
                                  fixed6_column(stats.d_prime)};
        // D' stands last so that the form without it is the same array cut to 7 columns.
        write_line(lines_, columns, queue_.lines == StreamLines::table ? 8 : 7);
    }

    // The same row's values.
    void add_row(int32_t partner, const PairStats& stats) {
        // One value goes to each vector per pair, so that an index means the same pair in all of
        // them; hand_stream_rows looks at r2 alone to tell whether there are rows.
        StreamRows& rows = *rows_;
        rows.partition.push_back(head_.partition_key);
        rows.group.push_back(group_key_);
        rows.pos_a.push_back(head_.position);
        rows.pos_b.push_back(queue_.loci[later_[partner]].position);
        rows.n_hap.push_back(stats.haplotype_total);
        rows.r2.push_back(stats.r_squared);
        rows.r.push_back(stats.d_value < 0 ? -std::sqrt(stats.r_squared) : std::sqrt(stats.r_squared));
        rows.dprime.push_back(stats.d_prime);
    }

    LineWriter& lines_;
    StreamRows* rows_;
    const StreamLociView& queue_;
    const StreamLocus& head_;
    int32_t group_key_;
    const int32_t* later_;
    bool counts_;
};

// The entries go along even when there are planes, since a locus marked not packable has to be
// paired by the merge.
PairLocus pair_locus(const StreamLociView& queue, int32_t index) {
    const LocusPlanes* planes = queue.planes ? queue.planes + index : nullptr;
    return {planes, locus_view(queue, queue.loci[index])};
}

void pair_with_later(const StreamLociView& queue, int32_t anchor, int32_t last, int32_t group_key, LineWriter& lines,
                     bool counts, StreamRows* rows) {
    // Looked at once per anchor, before anything is gathered, so a stop falls between anchors and
    // not amid one's pairs.
    if (queue.cancel && queue.cancel->load(std::memory_order_relaxed)) fail(stream_cancelled_status, "interrupted\n");
    // Kept per thread so that their storage serves the next anchor; they still hold the last one's
    // loci until cleared.
    thread_local std::vector<PairLocus> partners;
    thread_local std::vector<int32_t> later;
    partners.clear();
    later.clear();
    // The chain may already lead past `last`, to loci taken in since. Offsets are positive, so the
    // first index beyond it ends the walk: from anchor 3 with offsets 2 and 4 the chain is 5, 9,
    // and a `last` of 8 leaves only 5.
    for (int32_t i = next_of_key(queue, anchor); i >= 0 && i <= last; i = next_of_key(queue, i)) {
        partners.push_back(pair_locus(queue, i));
        later.push_back(i);
    }
    // The pointer to the indices is taken only now, as push_back could have moved them.
    LineSink sink(lines, rows, queue, queue.loci[anchor], group_key, later.data(), counts);
    pair_anchor(pair_locus(queue, anchor), partners.data(), static_cast<int32_t>(partners.size()), sink);
}

}  // namespace

// The temporary view lasts until the call returns, which covers the sink's reference to it. Rows
// are added straight to the sink's open chunk.
void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, LineWriter& output) {
    pair_with_later(loci_view(queue), queue.head, queue.tail, group_key, output, true,
                    queue.rows ? &queue.rows->rows : nullptr);
}

void pair_head(const StreamLociView& queue, int32_t anchor, int32_t last, int32_t group_key, LineWriter& lines,
               StreamRows* rows) {
    pair_with_later(queue, anchor, last, group_key, lines, false, rows);
}

// The sink's open chunk goes first, so rows already added there stay ahead of the ones handed
// over. Both sources are left empty for reuse, and no empty chunk is pushed.
void hand_stream_rows(StreamRowSink& sink, StreamRows& rows) {
    if (!sink.rows.r2.empty()) sink.chunks.push_back(std::exchange(sink.rows, StreamRows{}));
    if (!rows.r2.empty()) sink.chunks.push_back(std::exchange(rows, StreamRows{}));
}

void close_output(FILE* output) {
    if (std::fflush(output) != 0) fail_with_errno(1, "Could not write output");
    // A flush can succeed after an earlier write failed, but the stream's error mark stays set, so
    // it is tested as well.
    if (std::ferror(output)) {
        errno = EIO;  // an earlier write failed without saying why
        fail_with_errno(1, "Could not write output");
    }
    if (std::fclose(output) != 0) fail_with_errno(1, "Could not write output");
}

}  // namespace hapld
