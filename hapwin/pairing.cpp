#include "hapwin/pairing.hpp"

#include "common/progress.hpp"
#include "hapwin/decay_sums.hpp"
#include "pairstats/pair_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace hapld {

namespace {

bool beyond_window(const Locus& a, const Locus& b, int32_t window) {
    return window > 0 && position_distance(a.position, b.position) > window;
}

// Field by field into its place: a whole PairLocus built aside and copied in is written and read
// back in pieces of different sizes, which stalls the store-to-load forwarding of this loop.
void set_pair_locus(PairLocus& pair, const Locus& locus) {
    if (locus.packed) {
        pair.planes = &locus.planes;
        pair.entries = {0, nullptr};
    } else {
        pair.planes = nullptr;
        pair.entries = locus_view(locus);
    }
    pair.columns = nullptr;
    pair.lane = 0;
    pair.lanes_ahead = 0;
    const int32_t words = static_cast<int32_t>(locus.phased_hets.size() / 2);
    pair.phased.words = words;
    pair.phased.phased = locus.phased_hets.data();
    pair.phased.alt_first = locus.phased_hets.data() + words;
}

PairLocus pair_locus(const Locus& locus) {
    PairLocus pair;
    set_pair_locus(pair, locus);
    return pair;
}

// The column groups a pairing may use: groups[g - first] for group g, null where none is made.
struct ColumnsView {
    const LocusColumns* const* groups = nullptr;
    int32_t first = 0;
    int32_t count = 0;
};

// A partner's label kept beside its entry, when it is short: the lines then read neither the
// locus nor its string.
struct PartnerLabel {
    static constexpr size_t room = 31;
    char text[room];
    uint8_t size;  // above room: the label is the locus's own
};

PartnerLabel partner_label(const std::string& label) {
    PartnerLabel copy;
    copy.size = static_cast<uint8_t>(std::min(label.size(), PartnerLabel::room + 1));
    if (label.size() <= PartnerLabel::room) std::memcpy(copy.text, label.data(), label.size());
    return copy;
}

// The partners' labels and positions beside `others`, when the pairing keeps them (PartnerRun).
struct PartnerTexts {
    const PartnerLabel* labels = nullptr;
    const int32_t* positions = nullptr;
};

// Writes each reported pair of `anchor` with the loci `others` names.
class LineSink final : public PairSink {
  public:
    LineSink(LineWriter& lines, const Locus& anchor, const Locus* const* others, bool counts, PartnerTexts texts = {})
        : lines_(lines), anchor_(anchor), others_(others), counts_(counts), texts_(texts) {}

    void report(int32_t partner, const PairStats& stats) override {
        if (counts_) progress_pair();
        std::string_view other_label;
        int32_t other_position;
        if (texts_.labels) {
            const PartnerLabel& label = texts_.labels[partner];
            other_label = label.size <= PartnerLabel::room ? std::string_view(label.text, label.size)
                                                           : std::string_view(others_[partner]->label);
            other_position = texts_.positions[partner];
        } else {
            other_label = others_[partner]->label;
            other_position = others_[partner]->position;
        }
        const bool anchor_first = anchor_.position <= other_position;
        const std::string_view anchor_label = anchor_.label;
        // Each locus's position and id are formatted once, in its label.
        write_pair_line(lines_, anchor_first ? anchor_label : other_label, anchor_first ? other_label : anchor_label,
                        stats.r_squared, std::fabs(stats.d_prime), stats.haplotype_total);
    }

  private:
    LineWriter& lines_;
    const Locus& anchor_;
    const Locus* const* others_;
    bool counts_;
    PartnerTexts texts_;
};

// The same for the table's lines.
class TableSink final : public PairSink {
  public:
    TableSink(LineWriter& lines, TableRows* rows, const TableLayout& layout, const Locus& anchor,
              const Locus* const* others, bool counts)
        : lines_(lines), rows_(rows), layout_(layout), anchor_(anchor), others_(others), counts_(counts) {}

    void report(int32_t partner, const PairStats& stats) override {
        if (counts_) progress_pair();
        if (rows_) add_table_row(*rows_, layout_, anchor_, *others_[partner], stats);
        else write_table_line(lines_, layout_, anchor_, *others_[partner], stats);
    }

  private:
    LineWriter& lines_;
    TableRows* rows_;
    const TableLayout& layout_;
    const Locus& anchor_;
    const Locus* const* others_;
    bool counts_;
};

// The same summed into distance bins (TableLayout::decay_bins). The partners' bins are found
// as they are gathered (`bins`, -1 for none); the pairs come a batch at a time, and those of
// one bin, which follow each other as the partners lie in position order, are summed in
// registers and added to the bin when the run ends. The sums are integers: the same whatever
// the grouping.
class DecaySink final : public PairSink {
  public:
    DecaySink(DecaySums& sums, const int32_t* bins, bool counts) : sums_(sums), bins_(bins), counts_(counts) {}

    void report(int32_t partner, const PairStats& stats) override { offer(&partner, &stats, 1); }

    void offer(const int32_t* partners, const PairStats* stats, int32_t count) override {
        int32_t bin = bin_;
        int64_t pairs = pairs_;
        decay_sum r2 = r2_, dprime = dprime_;
        for (int32_t i = 0; i < count; ++i) {
            const PairStats& s = stats[i];
            if (!passes_report_filter(s)) continue;
            const int32_t at = bins_[partners[i]];
            if (at != bin) {
                add_run(bin, pairs, r2, dprime);
                bin = at;
                pairs = 0;
                r2 = dprime = 0;
            }
            ++pairs;
            r2 += decay_fixed_point(s.r_squared);
            dprime += decay_fixed_point(std::fabs(s.d_prime));
        }
        bin_ = bin;
        pairs_ = pairs;
        r2_ = r2;
        dprime_ = dprime;
    }

    // Adds the run still held to its bin: after the anchor's last pair.
    void flush() {
        add_run(bin_, pairs_, r2_, dprime_);
        pairs_ = 0;
        r2_ = dprime_ = 0;
    }

  private:
    void add_run(int32_t bin, int64_t pairs, decay_sum r2, decay_sum dprime) {
        if (pairs == 0) return;
        if (counts_) progress_pairs(static_cast<uint64_t>(pairs));
        if (bin < 0) return;
        DecayBin& into = sums_.bins[static_cast<size_t>(bin)];
        into.pairs += pairs;
        into.r2 += r2;
        into.dprime += dprime;
    }

    DecaySums& sums_;
    const int32_t* bins_;
    bool counts_;
    int32_t bin_ = -1;
    int64_t pairs_ = 0;
    decay_sum r2_ = 0, dprime_ = 0;
};

// The reportable pairs of a target, held to keep its strongest (TableLayout::top).
class StrongestSink final : public PairSink {
  public:
    explicit StrongestSink(const Locus* const* others) : others_(others) {}

    void report(int32_t partner, const PairStats& stats) override { pairs_.push_back({partner, stats}); }

    void write(LineWriter& lines, TableRows* rows, const TableLayout& layout, const Locus& target, bool counts) {
        const auto stronger = [this](const Reported& a, const Reported& b) {
            if (a.stats.r_squared != b.stats.r_squared) return a.stats.r_squared > b.stats.r_squared;
            return others_[a.partner]->vcf_pos < others_[b.partner]->vcf_pos;
        };
        std::stable_sort(pairs_.begin(), pairs_.end(), stronger);
        const size_t kept = std::min(pairs_.size(), static_cast<size_t>(layout.top));
        for (size_t k = 0; k < kept; ++k) {
            if (counts) progress_pair();
            if (rows) add_table_row(*rows, layout, target, *others_[pairs_[k].partner], pairs_[k].stats);
            else write_table_line(lines, layout, target, *others_[pairs_[k].partner], pairs_[k].stats);
        }
    }

  private:
    struct Reported {
        int32_t partner;
        PairStats stats;
    };
    const Locus* const* others_;
    std::vector<Reported> pairs_;
};

// The partners of one anchor, gathered for the engine; its room is kept from one anchor to
// the next.
struct Partners {
    std::vector<PairLocus> loci;
    std::vector<const Locus*> others;
    std::vector<int32_t> bins;  // each one's distance bin, when the pairs are summed
};

}  // namespace

// The partners of heads flushed one after another on the run's own thread: each locus's
// PairLocus is made once, when it first becomes a partner, and serves every later head until
// its own flush. Between two heads only the slice's start moves, and a column group made in
// between sets the lanes of its loci.
struct PartnerRun {
    const Locus* loci = nullptr;  // the array the entries point into (LociView), and its mask
    int32_t mask = 0;
    int32_t base = 0;     // the index of entry 0
    int32_t end = 0;      // one past the last index made
    int32_t grouped = 0;  // below this index, every entry has the lanes of the groups made
    int32_t descent = 0;  // the last index whose position is below the one before it (else base)
    std::vector<PairLocus> pairs;
    std::vector<const Locus*> others;
    std::vector<int32_t> positions;
    std::vector<PartnerLabel> labels;
};

void forget_partner_run(PartnerRun& run) { run.loci = nullptr; }

namespace {

// Makes the run's entries for loci[first] to loci[last] (an array moved or a queue reset
// starts it again), and sets the lanes of the groups `columns` holds on those without.
void extend_partner_run(PartnerRun& run, const LociView& loci, int32_t first, int32_t last,
                        const ColumnsView& columns) {
    if (run.loci != loci.loci || run.mask != loci.mask || first < run.base || first > run.end) {
        run.loci = loci.loci;
        run.mask = loci.mask;
        run.base = run.end = run.grouped = run.descent = first;
        run.pairs.clear();
        run.others.clear();
        run.positions.clear();
        run.labels.clear();
    }
    // Entries below `first` are never read again: they go once they are as many as those kept.
    const size_t dropped = static_cast<size_t>(first - run.base);
    if (dropped > 0 && 2 * dropped >= run.pairs.size()) {
        const auto by = static_cast<std::ptrdiff_t>(dropped);
        run.pairs.erase(run.pairs.begin(), run.pairs.begin() + by);
        run.others.erase(run.others.begin(), run.others.begin() + by);
        run.positions.erase(run.positions.begin(), run.positions.begin() + by);
        run.labels.erase(run.labels.begin(), run.labels.begin() + by);
        run.base = first;
    }
    for (; run.end <= last; ++run.end) {
        const Locus& locus = loci[run.end];
        if (run.end > run.base && locus.position < run.positions.back()) run.descent = run.end;
        run.pairs.push_back(pair_locus(locus));
        run.others.push_back(&locus);
        run.positions.push_back(locus.position);
        run.labels.push_back(partner_label(locus.label));
    }
    const int32_t covered = std::min(run.end, (columns.first + columns.count) * column_lanes);
    const int32_t from = std::max(run.grouped, run.base);
    for (int32_t k = from; k < covered; ++k) {
        PairLocus& pair = run.pairs[static_cast<size_t>(k - run.base)];
        const int32_t at = k / column_lanes - columns.first;
        const LocusColumns* group = at >= 0 ? columns.groups[at] : nullptr;
        if (pair.planes && group) {
            pair.columns = group;
            pair.lane = k % column_lanes;
        }
    }
    // Entries are consecutive loci: those of one group with columns follow in its lanes.
    for (int32_t k = covered - 1; k >= from; --k) {
        PairLocus& pair = run.pairs[static_cast<size_t>(k - run.base)];
        if (!pair.columns) continue;
        const PairLocus* next = k + 1 < covered && (k + 1) % column_lanes != 0
                                    ? &run.pairs[static_cast<size_t>(k + 1 - run.base)]
                                    : nullptr;
        pair.lanes_ahead = next && next->columns == pair.columns ? next->lanes_ahead + 1 : 1;
    }
    run.grouped = std::max(run.grouped, covered);
}

// Pairs `anchor` with the loci from loci[first] to loci[last] within `window` of it, skipping
// loci[skip]; the lines (the table's, when `table` is given) go to `lines`, or, when the table
// takes rows (TableLayout::rows), the rows to `rows`, or, when it sums bins, the pairs to `sums`.
// With `run` (and no skip), the partners come from it.
void pair_range(const LociView& loci, int32_t anchor, int32_t first, int32_t last, int32_t skip, int32_t window,
                const ColumnsView& columns, Partners& partners, LineWriter& lines, bool counts,
                const TableLayout* table, TableRows* rows, DecaySums* sums = nullptr, PartnerRun* run = nullptr) {
    if (table && table->cancel) check_table_cancel(*table->cancel);
    const Locus& head = loci[anchor];
    const DecayBinning* binning = table ? table->decay_bins : nullptr;
    const PairLocus* list = nullptr;
    const Locus* const* others = nullptr;
    PartnerTexts texts;
    int32_t n = 0;
    bool listed = false;
    if (run && skip < 0) {
        extend_partner_run(*run, loci, first, last, columns);
        // Positions ascend but where a non-SNP was shifted: between two such places the
        // partners within the window are one run of them, found by two binary searches.
        if (run->descent <= first) {
            const int32_t* from = run->positions.data() + (first - run->base);
            const int32_t* to = from + std::max(0, last - first + 1);
            const int64_t low = int64_t{head.position} - window, high = int64_t{head.position} + window;
            const int32_t* begin = from;
            const int32_t* end = to;
            if (window > 0) {
                begin = std::lower_bound(from, to, low, [](int32_t p, int64_t v) { return p < v; });
                end = std::upper_bound(begin, to, high, [](int64_t v, int32_t p) { return v < p; });
            }
            const size_t at = static_cast<size_t>(begin - run->positions.data());
            list = run->pairs.data() + at;
            others = run->others.data() + at;
            texts = {run->labels.data() + at, run->positions.data() + at};
            n = static_cast<int32_t>(end - begin);
            listed = true;
            if (binning) {
                if (partners.bins.size() < static_cast<size_t>(n)) partners.bins.resize(static_cast<size_t>(n));
                const DecayBinFinder bin_of(*binning);
                for (int32_t k = 0; k < n; ++k)
                    partners.bins[static_cast<size_t>(k)] = bin_of(position_distance(head.position, begin[k]));
            }
        }
    }
    if (!listed) {
        const size_t most = static_cast<size_t>(std::max(0, last - first + 1));
        if (partners.loci.size() < most) {
            partners.loci.resize(most);
            partners.others.resize(most);
        }
        if (binning && partners.bins.size() < most) partners.bins.resize(most);
        const DecayBinFinder bin_of = binning ? DecayBinFinder(*binning) : DecayBinFinder();
        // Group by group, so that a group's columns are looked up once.
        for (int32_t k = first; k <= last;) {
            const int32_t g = k / column_lanes;
            const int32_t group_last = std::min(last, (g + 1) * column_lanes - 1);
            const int32_t at = g - columns.first;
            const LocusColumns* group = at >= 0 && at < columns.count ? columns.groups[at] : nullptr;
            for (; k <= group_last; ++k) {
                const Locus& locus = loci[k];
                if (k == skip || beyond_window(head, locus, window)) continue;
                PairLocus& partner = partners.loci[static_cast<size_t>(n)];
                set_pair_locus(partner, locus);
                if (partner.planes && group) {
                    partner.columns = group;
                    partner.lane = k % column_lanes;
                }
                partners.others[static_cast<size_t>(n)] = &locus;
                if (binning)
                    partners.bins[static_cast<size_t>(n)] = bin_of(position_distance(head.position, locus.position));
                ++n;
            }
        }
        list = partners.loci.data();
        others = partners.others.data();
    }
    if (binning) {
        DecaySink sink(sums ? *sums : *table->decay_sums, partners.bins.data(), counts);
        pair_anchor(pair_locus(head), list, n, sink);
        sink.flush();
        return;
    }
    if (table && table->top > 0) {
        StrongestSink sink(others);
        pair_anchor(pair_locus(head), list, n, sink);
        sink.write(lines, rows, *table, head, counts);
        return;
    }
    if (table) {
        TableSink sink(lines, rows, *table, head, others, counts);
        pair_anchor(pair_locus(head), list, n, sink);
        return;
    }
    LineSink sink(lines, head, others, counts, texts);
    pair_anchor(pair_locus(head), list, n, sink);
}

// The most bytes a block's lines may take, whatever the length of the ids: what the blocks in
// flight hold follows from it. Short ids reach it near block_pairs (7 characters and positions
// of 7 digits at about 15,900 pairs; on W1 and W2 no slower than blocks of pairs alone).
constexpr int64_t block_bytes = int64_t{1} << 20;
// The most bytes of a line beside its two labels: "1\t1", four more tabs, r² and |D'| (at most
// 1, six decimals), the haplotypes and the newline.
constexpr int64_t line_bytes_beside_labels = 36;

// The most bytes of the lines of `anchor` with the partners from loci[first] to loci[last]
// (none when last < first); loci[first - 1] is live, the anchor if not a partner. `beside`:
// the most bytes of a line beside its two labels.
int64_t lines_bytes(const LociView& loci, int32_t anchor, int32_t first, int32_t last, int64_t beside) {
    const int64_t lines = last - first + 1;
    const int64_t anchor_bytes = static_cast<int64_t>(loci[anchor].label.size()) + beside;
    return lines * anchor_bytes + loci[last].label_end - loci[first - 1].label_end;
}

// The last partner from loci[first] to loci[last] whose lines, with those before it, fit in
// `room` bytes: first - 1 when not even the first's do.
int32_t last_fitting(const LociView& loci, int32_t anchor, int32_t first, int32_t last, int64_t room,
                     int64_t beside) {
    if (lines_bytes(loci, anchor, first, last, beside) <= room) return last;
    int32_t fits = first - 1;
    int32_t over = last;
    while (over - fits > 1) {
        const int32_t middle = fits + (over - fits) / 2;
        if (lines_bytes(loci, anchor, first, middle, beside) <= room) fits = middle;
        else over = middle;
    }
    return fits;
}

}  // namespace

// An anchor and the partners a block pairs it with, loci[first] to loci[last]: the pairs of an
// anchor whose lines would not fit in one block go to several, in order.
struct BlockAnchor {
    int32_t anchor = 0;
    int32_t first = 0;
    int32_t last = 0;
};

// Flushed heads waiting to be paired, or being paired, on the pool.
struct AnchorBlock {
    LociView loci;  // the queue's array when the block was filled
    int32_t window = 0;
    const TableLayout* table = nullptr;
    std::vector<BlockAnchor> anchors;
    int64_t pairs = 0;
    int64_t bytes = 0;  // the most its lines take (lines_bytes)
    LineWriter lines;
    TableRows rows;  // in place of the lines when the table takes rows
    DecaySums sums;  // in place of the lines when the table sums bins
    TaskState state;
    // The column groups made when the block went out, from group columns_first on: the
    // run's thread makes later ones while the block is paired.
    std::vector<const LocusColumns*> columns;
    int32_t columns_first = 0;

    void run() {
        thread_local Partners partners;  // the thread's, kept for its room
        const ColumnsView view{columns.data(), columns_first, static_cast<int32_t>(columns.size())};
        const bool summed = table && table->decay_bins;
        if (summed && sums.bins.size() != table->decay_sums->bins.size())
            reset_decay_sums(sums, static_cast<int32_t>(table->decay_sums->bins.size()));
        for (const BlockAnchor& entry : anchors)
            pair_range(loci, entry.anchor, entry.first, entry.last, -1, window, view, partners, lines, false, table,
                       table && table->rows ? &rows : nullptr, summed ? &sums : nullptr);
    }
    // Called in block order as the lines are handed on.
    void hand_rows() {
        if (table && table->rows) hand_table_rows(*table->rows, rows);
        if (table && table->decay_bins && !sums.bins.empty()) merge_decay_sums(*table->decay_sums, sums);
    }
    void clear() {
        anchors.clear();
        pairs = 0;
        bytes = 0;
    }
};

Pairing::Pairing() = default;
Pairing::~Pairing() {
    // A run that fails part-way still has blocks on the pool: they hold pointers into the queue,
    // the columns and themselves, so they are seen out before anything is released.
    blocks.see_out();
}

void start_pairing(Pairing& pairing, std::FILE* stream, WorkPool* pool) {
    pairing.output = stream_writer(stream);
    pairing.pool = pool;
    if (pool) pairing.blocks.start(pairing.output, *pool);
}

namespace {

TableRows* sink_rows(const Pairing& pairing) {
    return pairing.table && pairing.table->rows ? &pairing.table->rows->rows : nullptr;
}

// Frees the column groups whose loci all lie below `end`.
void free_columns(ColumnGroups& columns, int32_t end) {
    const int32_t made = static_cast<int32_t>(columns.groups.size());
    for (; columns.freed < made && (columns.freed + 1) * column_lanes <= end; ++columns.freed) {
        columns.owned[static_cast<size_t>(columns.freed)].reset();
        columns.groups[static_cast<size_t>(columns.freed)] = nullptr;
    }
}

// Makes the column groups whose loci are all read.
void make_columns(const LocusQueue& queue, ColumnGroups& columns) {
    for (int32_t g = static_cast<int32_t>(columns.groups.size()); (g + 1) * column_lanes - 1 <= queue.tail; ++g) {
        const LocusPlanes* planes[column_lanes];
        for (int32_t l = 0; l < column_lanes; ++l) {
            const int32_t k = g * column_lanes + l;
            const Locus& locus = queue_locus(queue, k);
            planes[l] = k >= queue.released && locus.packed ? &locus.planes : nullptr;
        }
        auto group = std::make_unique<LocusColumns>();
        columns_from_planes(*group, planes, column_lanes);
        columns.groups.push_back(group.get());
        columns.owned.push_back(std::move(group));
    }
}

void clear_columns(ColumnGroups& columns) {
    columns.owned.clear();
    columns.groups.clear();
    columns.freed = 0;
}

ColumnsView columns_view(const ColumnGroups& columns) {
    return {columns.groups.data(), 0, static_cast<int32_t>(columns.groups.size())};
}

void release_up_to(LocusQueue& queue, Pairing& pairing, int32_t end) {
    release_loci(queue, end);
    free_columns(pairing.columns, queue.released);
}

// Writes the lines of the blocks that are done, oldest first, stopping at the first still
// running (or, with `all`, waiting for each), and releases the loci they no longer need.
void collect_blocks(LocusQueue& queue, Pairing& pairing, bool all) {
    pairing.blocks.collect(all);
    // A locus is needed by the blocks of anchors up to it: those not yet done hold it.
    const AnchorBlock* running = pairing.blocks.oldest_running();
    const AnchorBlock* open = pairing.blocks.open();
    const int32_t needed = running ? running->anchors.front().anchor : queue.head;
    const int32_t open_needed = open && !open->anchors.empty() ? open->anchors.front().anchor : needed;
    release_up_to(queue, pairing, std::min(needed, open_needed));
}

void submit_open(LocusQueue& queue, Pairing& pairing) {
    AnchorBlock* block = pairing.blocks.open();
    if (!block || block->anchors.empty()) return;
    // The groups its partners may sit in, as they are now.
    const std::vector<const LocusColumns*>& groups = pairing.columns.groups;
    const size_t first = static_cast<size_t>(block->anchors.front().anchor / column_lanes);
    block->columns_first = static_cast<int32_t>(first);
    block->columns.assign(groups.begin() + static_cast<std::ptrdiff_t>(std::min(first, groups.size())), groups.end());
    pairing.blocks.close();
    pairing.blocks.submit_closed();
    // Blocks in flight are bounded, and with them the loci they hold and their lines: at most
    // blocks_per_thread * block_bytes a thread.
    collect_blocks(queue, pairing, false);
    while (pairing.blocks.over_bound()) {
        pairing.blocks.wait_oldest();
        collect_blocks(queue, pairing, false);
    }
}

// The pairs of the head, now or on the pool; then the head leaves the queue.
void flush_head(LocusQueue& queue, Pairing& pairing, int32_t window, bool reports) {
    if (!pairing.pool) {
        if (reports) {
            static Partners partners;  // the calling thread's, kept for its room
            if (!pairing.partner_run) pairing.partner_run = std::make_unique<PartnerRun>();
            pair_range(loci_view(queue), queue.head, queue.head + 1, queue.tail, -1, window,
                       columns_view(pairing.columns), partners, pairing.output, true, pairing.table, sink_rows(pairing),
                       nullptr, pairing.partner_run.get());
        }
        dequeue(queue);
        free_columns(pairing.columns, queue.head);
        return;
    }
    if (reports) {
        // A block's anchors share one window: the last flush of a run pairs with no limit.
        const AnchorBlock* open = pairing.blocks.open();
        if (open && !open->anchors.empty() && open->window != window) submit_open(queue, pairing);
        const LociView loci = loci_view(queue);
        const int64_t beside = pairing.table ? pairing.table->bytes_beside_labels : line_bytes_beside_labels;
        // The head's partners go to the open block up to its bytes, the rest to the next ones.
        for (int32_t first = queue.head + 1;;) {
            AnchorBlock& block = pairing.blocks.open_block();
            int32_t last = queue.tail;
            if (first <= queue.tail) {
                last = last_fitting(loci, queue.head, first, queue.tail, block_bytes - block.bytes, beside);
                if (last < first && !block.anchors.empty()) {
                    submit_open(queue, pairing);
                    continue;
                }
                last = std::max(last, first);  // a line longer than a block goes alone
            }
            block.loci = loci;
            block.window = window;
            block.table = pairing.table;
            block.anchors.push_back({queue.head, first, last});
            block.pairs += last - first + 1;
            block.bytes += lines_bytes(loci, queue.head, first, last, beside);
            if (last >= queue.tail) break;
            submit_open(queue, pairing);
            first = last + 1;
        }
    }
    retire_head(queue);
    const AnchorBlock* open = pairing.blocks.open();
    if (open && (open->pairs >= block_pairs || open->bytes >= block_bytes)) submit_open(queue, pairing);
}

// The flush itself; `reports(head)` says whether a flushed head's pairs are computed and written.
template <class Reports>
void flush_window(LocusQueue& queue, int32_t window, Pairing& pairing, int32_t position, Reports reports) {
    make_columns(queue, pairing.columns);
    while (!queue_empty(queue)) {
        const Locus& head = queue_locus(queue, queue.head);
        if (position_distance(head.position, position) <= window) break;
        progress_pairing(head.position);
        flush_head(queue, pairing, window, reports(head));
    }
    // The open block goes out once it holds enough pairs (each anchor keeps its own last
    // partner, so later flushes may add to it), or when the queue drains.
    if (pairing.pool && queue_empty(queue)) settle_pairing(queue, pairing);
    if (queue_empty(queue)) {
        reset_locus_list(queue);
        clear_columns(pairing.columns);
        if (pairing.partner_run) forget_partner_run(*pairing.partner_run);
    }
}

}  // namespace

void process_window(LocusQueue& queue, int32_t window, Pairing& pairing, int32_t position) {
    flush_window(queue, window, pairing, position, [](const Locus&) { return true; });
}

void process_window_anchors(LocusQueue& queue, int32_t window, Pairing& pairing, int32_t position,
                            const AnchorRange& anchors) {
    flush_window(queue, window, pairing, position,
                 [&](const Locus& head) { return head.vcf_pos >= anchors.first && head.vcf_pos <= anchors.last; });
}

void calculate_ld(const LocusQueue& queue, Pairing& pairing, int32_t window, int32_t target) {
    Partners partners;
    pair_range(loci_view(queue), target, queue.head, queue.tail, target, window, ColumnsView{}, partners,
               pairing.output, true, pairing.table, sink_rows(pairing));
}

void settle_pairing(LocusQueue& queue, Pairing& pairing) {
    if (!pairing.pool) return;
    submit_open(queue, pairing);
    collect_blocks(queue, pairing, true);
    release_up_to(queue, pairing, queue.head);
}

void finish_pairing(LocusQueue& queue, Pairing& pairing) {
    settle_pairing(queue, pairing);
    flush_lines(pairing.output);
}

}  // namespace hapld
