/*
 * Turns the shared options and list files of hapld's LD commands into loci the pair engine can
 * compare. Options are read into an IntakeSettings, which make_intake_plan checks against the
 * input file and turns into regions and a sample list. Regions are then read one at a time through
 * read_region_queue, whose callback sees the loci while they are still queued, and
 * read_region_loci copies them out. apply_ld_settings has to run before loci are read and tested,
 * because it sets the engine's options rather than returning them. loci_in_ld then runs the engine
 * on one locus against many and gathers the indexes that pass.
 */
#include "hapld/ld_loci.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "hapld/intake_file.hpp"
#include "hapld/intake_text.hpp"
#include "hapwin/region_intake.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/run_state.hpp"
#include "hapwin/table_line.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>

namespace hapld {

// Text values are kept as the pointers passed in, not copied, so the argument strings must outlive
// `settings`. Numbers are parsed and range-checked at once. A code not listed here goes to
// read_stat_option, whose answer tells the caller whether the option was known.
bool read_intake_option(int code, const char* value, const char* command, IntakeSettings& settings) {
    switch (code) {
    case 'r': settings.regions = value; return true;
    case 'R': settings.regions_file = value; return true;
    case 's': settings.samples = value; return true;
    case samples_file_code: settings.samples_file = value; return true;
    case force_samples_code: settings.force_samples = true; return true;
    case maf_code:
        // A minor allele is the rarer of two, so its frequency cannot pass 0.5. read_fraction also
        // refuses leading blanks and trailing characters, so "0.05x" fails.
        if (!read_fraction(value, 0, 0.5, settings.filter.min_maf))
            fail(1, "%s: --maf takes a number from 0 to 0.5, not '%s'\n", command, value);
        return true;
    case max_missing_code:
        if (!read_fraction(value, 0, 1, settings.filter.max_missing))
            fail(1, "%s: --max-missing takes a number from 0 to 1, not '%s'\n", command, value);
        return true;
    default: return read_stat_option(code, value, command, settings.stats);
    }
}

// The first commit stands outside the try: if it fails there is nothing to take back, and the
// second file is not committed.
void commit_together(TableFile& first, const std::string& first_path, TableFile& second) {
    commit_table_file(first);
    try {
        commit_table_file(second);
    } catch (...) {
        // By now the first file is at its final path, so it is removed by name before the second
        // commit's own error goes on to the caller.
        std::remove(first_path.c_str());
        throw;
    }
}

// `own` must end in an entry with a null name, since that is what stops the copying loop.
std::vector<option> with_intake_options(const option* own) {
    static const option intake_options[] = {
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, samples_file_code},
        {"force-samples", no_argument, nullptr, force_samples_code},
        {"maf", required_argument, nullptr, maf_code},
        {"max-missing", required_argument, nullptr, max_missing_code},
    };
    std::vector<option> own_after(std::begin(intake_options), std::end(intake_options));
    for (; own->name; ++own) own_after.push_back(*own);
    // with_stat_options gets a bare pointer, so the joined table needs its own closing entry to
    // mark its end.
    own_after.push_back({nullptr, 0, nullptr, 0});
    return with_stat_options(own_after.data(), stat_estimator | stat_fit | stat_phased);
}

// Parsed as 64 bits and held to INT32_MAX, so the cast on return loses nothing.
int32_t read_window_option(const char* value, const char* command) {
    int64_t window = 0;
    if (!read_whole(value, 1, INT32_MAX, window))
        fail(1, "%s: --window takes a whole number from 1 to %d, not '%s'\n", command, INT32_MAX, value);
    return static_cast<int32_t>(window);
}

std::string intake_help() {
    return "  -r, --regions LIST        CHROM[:BEG-END][,...] (default: every sequence of the index)\n"
           "  -R, --regions-file FILE   regions, one a line: CHROM, CHROM BEG END, or BED (0-based start)\n"
           "  -s, --samples LIST        samples to use, separated by commas; ^LIST excludes them\n"
           "  -S, --samples-file FILE   the same, one name a line (^FILE excludes)\n"
           "      --force-samples       leave out named samples the file lacks, with a warning\n"
           "      --maf F               only variants whose minor allele frequency is at least F\n"
           "      --max-missing F       only variants with at most this share of the samples untyped\n" +
           stat_options_help(28, stat_estimator | stat_fit | stat_phased);
}

// Contradictory options are refused before the file is opened. The regions are then matched to the
// file's sequence names, and the samples to its sample names.
IntakePlan make_intake_plan(const IntakeSettings& settings, const char* command, const IntakeWording& wording) {
    if (settings.regions && settings.regions_file)
        fail(1, "%s: give -r/--regions or -R/--regions-file, not both\n", command);
    if (settings.samples && settings.samples_file)
        fail(1, "%s: give -s/--samples or -S/--samples-file, not both\n", command);
    check_stat_options(settings.stats, command);
    const std::string& path = settings.file;
    std::vector<std::string> file_samples;
    const FileSequences sequences = open_and_list(path, command, file_samples);
    const std::set<std::string>& known = sequences.known;

    IntakePlan plan;
    std::vector<std::string> given;
    if (settings.regions) given = split(settings.regions, ',');
    else if (settings.regions_file) given = regions_of_file(settings.regions_file, command);
    if (settings.regions || settings.regions_file) {
        for (const std::string& text : given) {
            // split keeps empty pieces, so "chr1,,chr2" gives three, and the middle one is passed
            // over here.
            if (text.empty()) continue;
            IntakeRegion region{text, text};
            const size_t colon = text.rfind(':');
            // The whole text is tried as a sequence name first, because names may hold colons
            // themselves. Otherwise the last colon divides: "chr2:100-200" gives "chr2", and
            // "HLA:01:5-9" gives "HLA:01". The text itself stays as given for the reader.
            if (!known.count(text) && colon != std::string::npos) region.chrom = text.substr(0, colon);
            if (!known.count(region.chrom))
                fail(1, "%s: region '%s': '%s' has no sequence '%s'\n", command, text.c_str(), path.c_str(),
                     region.chrom.c_str());
            plan.regions.push_back(std::move(region));
        }
        // Reached when a list holds nothing but separators, such as ",".
        if (plan.regions.empty()) fail(1, "%s: %s\n", command, wording.no_region);
    } else {
        for (const std::string& name : sequences.indexed) plan.regions.push_back({name, name});
    }

    const SampleChoice choice = read_sample_choice(settings.samples, settings.samples_file, command);
    KeptSamples kept = keep_samples(path, file_samples, choice, settings.force_samples, command);
    plan.samples = std::move(kept.samples);
    plan.kept_samples = kept.count;
    // Each sample brings two haplotypes, so a minimum of 40 means a warning at 19 samples and none
    // at 20. The run goes on either way.
    if (plan.kept_samples < min_haplotype_total / 2)
        std::fprintf(stderr, "%s: warning: '%s' has %d sample%s to use: %s\n", command, path.c_str(),
                     plan.kept_samples, plan.kept_samples == 1 ? "" : "s", wording.too_few_samples);
    return plan;
}

// Runs the pair scan's own region reader with pairing out of play, so the loci pass the same
// filter and get the same labels as in a table.
void read_region_queue(const IntakeSettings& settings, const IntakePlan& plan, size_t r, const IncludeList* include,
                       const std::function<void(LocusQueue&)>& take, const std::atomic<bool>* cancel,
                       const std::function<void(int32_t)>& kept) {
    const IntakeRegion& region = plan.regions[r];
    // A target the run never finds: every locus stays in the queue, none is paired.
    RunState state;
    // A null list stands for every sample. Otherwise the pointer reaches into `plan`, which must
    // stay alive through the read.
    state.samples = plan.samples.empty() ? nullptr : plan.samples.c_str();
    state.window = 0;
    state.var_position = -1;
    state.mode = RunMode::target_position;
    state.include_list = include;
    state.filter = settings.filter;
    state.kept = kept;
    TableLayout layout = table_layout(default_table_columns(), region.chrom);
    layout.cancel = cancel;
    state.pairing.table = &layout;  // the loci get the table's labels and frequencies
    init_locus_list(state.queue);
    process_region(state, settings.file.c_str(), region.text.c_str());
    // The queue and the layout are locals, so `take` must copy or move out what it wants to keep
    // before it returns.
    take(state.queue);
}

std::vector<LdLocus> read_region_loci(const IntakeSettings& settings, const IntakePlan& plan, size_t r) {
    std::vector<LdLocus> loci;
    read_region_queue(settings, plan, r, nullptr, [&](LocusQueue& queue) {
        // Head and tail are both inclusive, hence the + 1; a tail one below the head reserves
        // nothing and skips the loop.
        loci.reserve(static_cast<size_t>(queue.tail - queue.head + 1));
        for (int32_t k = queue.head; k <= queue.tail; ++k) {
            Locus& locus = queue_locus(queue, k);
            LdLocus& out = loci.emplace_back();
            out.position = locus.position;
            out.vcf_pos = locus.vcf_pos;
            out.chrom = plan.regions[r].chrom;
            const std::string& label = locus.label;
            // The label is "POS\tID\tREF\tALT" and field_ends holds the offsets of its tabs. For
            // "100\trs7\tA\tG" they are 3, 7 and 9: the ID is 3 characters from 4, REF one from 8,
            // and ALT the rest from 10.
            const size_t id_end = static_cast<size_t>(locus.field_ends[1]), ref_end = static_cast<size_t>(locus.field_ends[2]);
            const size_t id_begin = static_cast<size_t>(locus.field_ends[0]) + 1;
            out.id = label.substr(id_begin, id_end - id_begin);
            out.ref = label.substr(id_end + 1, ref_end - id_end - 1);
            out.alt = label.substr(ref_end + 1);
            out.alt_freq = locus.alt_freq;
            take_matrix_locus(locus, plan.kept_samples, out.genotypes);
        }
    });
    return loci;
}

std::string locus_name(const LdLocus& locus) {
    // "." is VCF's mark for a missing ID, so it counts as none; such a locus is named like
    // "chr1:100:A:G".
    if (!locus.id.empty() && locus.id != ".") return locus.id;
    return locus.chrom + ":" + std::to_string(locus.vcf_pos) + ":" + locus.ref + ":" + locus.alt;
}

// An ALT frequency of 0.8 gives 0.2.
double minor_allele_freq(const LdLocus& locus) { return std::min(locus.alt_freq, 1 - locus.alt_freq); }

// The result holds pointers into `locus`, which must outlive it and keep its genotypes unchanged.
PairLocus ld_pair_locus(const LdLocus& locus) {
    const MatrixLocus& g = locus.genotypes;
    PairLocus pair;
    // The reference build keeps only the calls (its planes are never filled); the fast build the
    // planes, and the calls where the planes cannot hold them.
    if (g.entries.empty() && g.planes.packable) pair.planes = &g.planes;
    else pair.entries = {static_cast<int32_t>(g.entries.size()), g.entries.data()};
    // phased_hets holds two runs of equal length end to end: 6 words make 3 for each, the second
    // starting at word 3. An empty vector gives 0 words.
    const int32_t words = static_cast<int32_t>(g.phased_hets.size() / 2);
    pair.phased = {words, g.phased_hets.data(), g.phased_hets.data() + words};
    return pair;
}

// The limit is inclusive, and the distance uses `position`, not the record's `vcf_pos`.
bool within_window(const LdLocus& a, const LdLocus& b, int32_t window) {
    return position_distance(a.position, b.position) <= window;
}

// Call it before reading loci, since the phased calls are taken along with them, and before
// loci_in_ld, whose hits depend on the r² limit.
void apply_ld_settings(const StatOptions& stats, double min_r2) {
    apply_stat_options(stats);
    set_min_r_squared(min_r2);
}

namespace {

// Turns the engine's reports, numbered within a batch, into indexes of the whole list. The
// statistics are ignored because being reported already means the pair passed the filter.
class FoundSink final : public PairSink {
  public:
    explicit FoundSink(std::vector<int32_t>& found) : found_(found) {}
    int32_t offset = 0;
    void report(int32_t partner, const PairStats& /*stats*/) override { found_.push_back(offset + partner); }

  private:
    std::vector<int32_t>& found_;
};

}  // namespace

// Hits are appended and `found` is not cleared, so a caller wanting one locus's hits alone passes
// an empty vector.
void loci_in_ld(const LdLocus& locus, const std::vector<const LdLocus*>& others, bool first_only,
                std::vector<int32_t>& found) {
    // Batches small enough that a hit near the front saves the rest, large enough for the
    // engine's batch of planes.
    constexpr size_t batch = 64;
    // Kept between calls so that its storage is reused, one per thread so that concurrent calls do
    // not share it.
    thread_local std::vector<PairLocus> partners;
    const PairLocus anchor = ld_pair_locus(locus);
    FoundSink sink(found);
    // 150 others make batches of 64, 64 and 22.
    for (size_t from = 0; from < others.size(); from += batch) {
        const size_t count = std::min(batch, others.size() - from);
        partners.clear();
        for (size_t k = 0; k < count; ++k) partners.push_back(ld_pair_locus(*others[from + k]));
        const size_t before = found.size();
        // Must be set before the engine runs: in the second batch the offset is 64, so partner 3
        // is recorded as 67.
        sink.offset = static_cast<int32_t>(from);
        pair_anchor(anchor, partners.data(), static_cast<int32_t>(count), sink);
        // Compared with the count before this batch, as `found` may hold earlier entries. The
        // batch is finished first, so more than one hit can be added.
        if (first_only && found.size() > before) return;
    }
}

}  // namespace hapld
