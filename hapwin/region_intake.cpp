#include "hapwin/region_intake.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/progress.hpp"
#include "hapwin/pairing.hpp"

#include <htslib/bgzf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace {

RecordPtr new_record() {
    RecordPtr record(bcf_init());
    if (!record) fail(2, "Out of memory.\n");
    return record;
}

void select_samples(bcf_hdr_t* header, const char* samples, const char* path) {
    int result;
    if (std::strchr(samples, ',')) {
        result = bcf_hdr_set_samples(header, samples, 0);
    } else {
        if (access(samples, F_OK) != 0) fail(1, "Failed to read samples list %s\n", samples);
        result = bcf_hdr_set_samples(header, samples, 1);
    }
    // A positive result names a listed sample that the file lacks: not an error. When none
    // is there, htslib drops the selection altogether and every sample would be read.
    if (result < 0) fail(1, "Failed to read or set samples\n");
    if (bcf_hdr_nsamples(header) == 0) fail(1, "No sample of the -l list is in file %s\n", path);
}

// A BGZF file without its end-of-file block was cut short, maybe at a block boundary where
// nothing else shows it: reading it would pass part of the data off as the whole.
void check_complete(htsFile* file, const char* path) {
    if (hts_get_format(file)->compression != bgzf) return;
    BGZF* bgzf = hts_get_bgzfp(file);
    if (bgzf && bgzf_check_EOF(bgzf) == 0) fail(1, "Error reading file %s\n", path);
}

void report_missing_region(const RunState& state, const char* file, const char* region) {
    // A shard that reads nothing would pass off an empty piece as a result.
    if (state.anchors) fail(1, "Region %s not found in file %s\n", region, file);
    std::fprintf(stderr, "Region %s not found in file %s\n", region, file);
}

// --anchors: the region's bounds name the anchors, and the query runs from its start to the
// end of the sequence; reading stops once shard_complete says so. False when the region
// names no sequence of the index.
bool parse_shard_region(RunState& state, const char* region, hts_name2id_f names, void* names_data, int& tid,
                        hts_pos_t& begin) {
    hts_pos_t end = 0;
    if (!hts_parse_region(region, &tid, &begin, &end, names, names_data, HTS_PARSE_THOUSANDS_SEP) || tid < 0)
        return false;
    state.anchor_range = {static_cast<int64_t>(begin) + 1, static_cast<int64_t>(end)};
    return true;
}

// Whether the shard has all it prints, after a record at `vcf_pos`: every record up to the
// region's end has been read and no anchor of the region is still waiting in the queue. The
// anchors that do wait at the end of the sequence get the final flush, as in a whole run.
bool shard_complete(const RunState& state, int64_t vcf_pos) {
    if (!state.anchors || vcf_pos <= state.anchor_range.last) return false;
    return queue_empty(state.queue) || state.queue.loci[state.queue.head].vcf_pos > state.anchor_range.last;
}

// Position rule: a SNP keeps its 1-based VCF position, any other record gets one more.
// Returns false for a record whose position does not fit in 32 bits.
bool record_position(bcf1_t* record, int32_t& position) {
    const int64_t wide = static_cast<int64_t>(record->pos) + 2 - bcf_is_snp(record);
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    position = static_cast<int32_t>(wide);
    return true;
}

// Decodes a record into a new locus: from its GT values, or, when `codes` is given, from
// codes already taken from the text of a VCF line.
struct DecodedGt {
    const uint8_t* codes;
    int32_t samples;
    bool any_alternate;
};

void take_record(RunState& state, const bcf_hdr_t* header, bcf1_t* record, const DecodedGt* decoded = nullptr) {
    if (state.include_list && !check_include_variants(record, *state.include_list, state.variant)) return;
    int32_t position;
    if (!record_position(record, position)) return;
    state.current_position = position;

    // Once the target is known, only records within reach of it are worth decoding.
    if (state.window != 0 && state.target >= 0 &&
        position_distance(position, state.queue.loci[state.target].position) > state.window)
        return;
    // Blocks being paired point into the queue's array, which a new locus may have to move.
    if (state.pairing.pool && state.queue.tail + 1 == state.queue.allocated) settle_pairing(state.queue, state.pairing);
    if (decoded ? !append_decoded_locus(state.queue, record, position, decoded->codes, decoded->samples,
                                        decoded->any_alternate)
                : !get_genotypes(state.queue, header, record, position))
        return;

    Locus& locus = state.queue.loci[state.queue.tail];
    locus.vcf_pos = static_cast<int64_t>(record->pos) + 1;
    switch (state.mode) {
    case RunMode::window:
        if (state.anchors) process_window_anchors(state.queue, state.window, state.pairing, position, state.anchor_range);
        else process_window(state.queue, state.window, state.pairing, position);
        break;
    case RunMode::target_variant:
        if (locus.id == state.variant) state.target = state.queue.tail;
        break;
    case RunMode::target_position:
        if (locus.position == state.var_position) state.target = state.queue.tail;
        break;
    }
}

#if !HAPLD_PLAIN

// In the target modes a record can only ever be paired with the target, so until the target
// turns up, records are kept undecoded while they are within the window of where it could
// still be (the region is read in position order), and decoded only once it is found.
// Only the last pair can do this: a later one could hold a target anywhere.
bool defers_decoding(const RunState& state) {
    return state.mode != RunMode::window && state.window > 0 && state.last_pair && state.target < 0;
}

// Whether a record at VCF position `vcf_pos` (its locus position is that or one more) could
// be the target.
bool may_be_target(const RunState& state, int64_t vcf_pos, const char* id) {
    if (state.mode == RunMode::target_variant) return std::strcmp(id, state.variant) == 0;
    return state.var_position == vcf_pos || state.var_position == vcf_pos + 1;
}

// Whether a record at `vcf_pos` is farther than the window from every locus to come: a
// later target lies at `current_vcf_pos` or beyond, this record at most one past its own.
bool out_of_reach(const RunState& state, int64_t vcf_pos, int64_t current_vcf_pos) {
    return current_vcf_pos - (vcf_pos + 1) > state.window;
}

#endif

// Once the target is found, a record beyond the window after it, and every record after that
// one, would be skipped by the window pre-filter: the rest of the region is not read, so damage
// past that point cannot change a result that is already complete.
bool past_target(const RunState& state, int64_t vcf_pos) {
    if (state.mode == RunMode::window || state.target < 0 || state.window == 0) return false;
    return state.window < 0 || vcf_pos - state.queue.loci[state.target].position > state.window;
}

#if !HAPLD_PLAIN

// Most VCF lines carry GT alone, every call written as two single-character alleles: such a
// line's calls are decoded straight from its text, and htslib parses only the columns up to
// FORMAT, against a copy of the header without samples. Any other line is parsed whole.
struct VcfLineReader {
    const bcf_hdr_t* header;      // with the run's sample selection
    HeaderPtr columns_header;     // no samples
    RecordPtr columns_record;
    int32_t file_samples;         // sample columns in each line
    bool gt_is_text;              // the header declares GT as htslib expects it
    std::vector<uint8_t> codes;   // per kept sample
    // htslib may grow the text it parses, so it only ever gets buffers of its own kind.
    kstring_t columns = KS_INITIALIZE;
    kstring_t kept_line = KS_INITIALIZE;
    TextGuard columns_guard{&columns};
    TextGuard kept_line_guard{&kept_line};

    VcfLineReader() = default;
    VcfLineReader(VcfLineReader&&) = delete;  // the guards point into the reader itself
};

void make_vcf_line_reader(VcfLineReader& reader, const bcf_hdr_t* header, RecordPtr record) {
    reader.header = header;
    reader.columns_header.reset(bcf_hdr_subset(header, 0, nullptr, nullptr));
    reader.columns_record = std::move(record);
    reader.file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    if (!reader.columns_header) fail(2, "Out of memory.\n");
    reader.codes.resize(static_cast<size_t>(bcf_hdr_nsamples(header)));
    // htslib takes GT's calls only when the header declares it a string.
    const int gt = bcf_hdr_id2int(header, BCF_DT_ID, "GT");
    reader.gt_is_text = gt >= 0 && bcf_hdr_idinfo_exists(header, BCF_HL_FMT, gt) &&
                        bcf_hdr_id2type(header, BCF_HL_FMT, gt) == BCF_HT_STR;
}

// Copies text into an htslib string; out of memory ends the run.
void set_text(kstring_t& target, const char* text, size_t length) {
    target.l = 0;
    if (kputsn(text, length, &target) < 0) fail(2, "Out of memory.\n");
}

// Codes of the kept samples from the sample columns at `text`; false when a call is not two
// single-character alleles or the columns do not match the header.
bool decode_gt_columns(VcfLineReader& reader, const char* text, const char* end, bool& any_alternate) {
    static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
    const uint8_t* keep = reader.header->keep_samples;
    uint8_t* codes = reader.codes.data();
    any_alternate = false;
    int32_t kept = 0;
    for (int32_t column = 0; column < reader.file_samples; ++column, text += 4) {
        // "a/b" or "a|b", then a tab, or the end of the line after the last column.
        if (end - text < 3) return false;
        const char a = text[0], separator = text[1], b = text[2];
        const bool last = column + 1 == reader.file_samples;
        if (last ? end - text != 3 : (end - text < 4 || text[3] != '\t')) return false;
        if ((separator != '/' && separator != '|') || !(a == '.' || (a >= '0' && a <= '9')) ||
            !(b == '.' || (b >= '0' && b <= '9')))
            return false;
        if (keep && !(keep[column >> 3] & (1 << (column & 7)))) continue;
        if (kept == static_cast<int32_t>(reader.codes.size())) return false;
        any_alternate |= (a >= '1' && a <= '9') || (b >= '1' && b <= '9');
        const uint32_t x = static_cast<uint32_t>(a - '0'), y = static_cast<uint32_t>(b - '0');
        codes[kept++] = (x | y) < 2 ? code_of[2 * x + y] : no_genotype;
    }
    return kept == static_cast<int32_t>(reader.codes.size());
}

// Reads one VCF line into the run, as vcf_parse followed by take_record would.
void take_vcf_line(RunState& state, VcfLineReader& reader, bcf1_t* record, kstring_t* line) {
    // The ninth tab ends FORMAT; only "GT" there takes the short way.
    const char* text = line->s;
    const char* end = line->s + line->l;
    const char* format_end = text;
    for (int tab = 1; tab <= 9 && format_end; ++tab) {
        format_end = static_cast<const char*>(std::memchr(format_end, '\t', static_cast<size_t>(end - format_end)));
        if (format_end && tab < 9) ++format_end;
    }
    bool any_alternate = false;
    if (reader.gt_is_text && format_end && format_end - text >= 3 && std::memcmp(format_end - 3, "\tGT", 3) == 0 &&
        decode_gt_columns(reader, format_end + 1, end, any_alternate)) {
        set_text(reader.columns, text, static_cast<size_t>(format_end - text));
        if (vcf_parse(&reader.columns, reader.columns_header.get(), reader.columns_record.get()) != 0) return;
        const DecodedGt decoded{reader.codes.data(), static_cast<int32_t>(reader.codes.size()), any_alternate};
        take_record(state, reader.header, reader.columns_record.get(), &decoded);
        return;
    }
    if (vcf_parse(line, const_cast<bcf_hdr_t*>(reader.header), record) != 0) return;
    take_record(state, reader.header, record);
}

#endif

void read_vcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    TabixPtr index(tbx_index_load(path));
    if (!index) fail(1, "Could not load .tbi/.csi index for file %s\n", path);
    IteratorPtr iterator;
    if (state.anchors) {
        const auto names = [](void* tbx, const char* name) { return tbx_name2id(static_cast<tbx_t*>(tbx), name); };
        int tid;
        hts_pos_t begin;
        if (parse_shard_region(state, region, names, index.get(), tid, begin))
            iterator.reset(tbx_itr_queryi(index.get(), tid, begin, HTS_POS_MAX));
    } else {
        iterator.reset(tbx_itr_querys(index.get(), region));
    }
    if (!iterator) {
        report_missing_region(state, path, region);
        return;
    }
    kstring_t line = KS_INITIALIZE;
    TextGuard line_guard(&line);
    RecordPtr record = new_record();
    int got;
#if !HAPLD_PLAIN
    struct PendingLine {
        int64_t vcf_pos;
        std::string text;
    };
    std::deque<PendingLine> pending;
    VcfLineReader reader;
    make_vcf_line_reader(reader, header, new_record());
    const auto parse_and_take = [&](kstring_t* text) { take_vcf_line(state, reader, record.get(), text); };
#endif
    while ((got = tbx_itr_next(file, index.get(), iterator.get(), &line)) > 0) {
        progress_record();
        // htslib's parser is not safe on NUL bytes: such a line does not parse.
        if (std::memchr(line.s, '\0', line.l)) continue;
        // POS and ID are the second and third columns; the rest is parsed only when needed.
        const char* pos_text = std::strchr(line.s, '\t');
        const char* id_text = pos_text ? std::strchr(pos_text + 1, '\t') : nullptr;
        const char* id_end = id_text ? std::strchr(id_text + 1, '\t') : nullptr;
        int64_t vcf_pos = 0;
        if (id_end) {
            vcf_pos = std::strtoll(pos_text + 1, nullptr, 10);
            if (past_target(state, vcf_pos)) break;
#if !HAPLD_PLAIN
            if (defers_decoding(state)) {
                const std::string id(id_text + 1, id_end);
                if (!may_be_target(state, vcf_pos, id.c_str())) {
                    while (!pending.empty() && out_of_reach(state, pending.front().vcf_pos, vcf_pos)) pending.pop_front();
                    pending.push_back({vcf_pos, std::string(line.s, line.l)});
                    continue;
                }
                // A possible target: what was kept comes first, decoded in order.
                for (const PendingLine& kept : pending) {
                    set_text(reader.kept_line, kept.text.data(), kept.text.size());
                    parse_and_take(&reader.kept_line);
                }
                pending.clear();
            }
#endif
        }
#if !HAPLD_PLAIN
        parse_and_take(&line);
#else
        if (vcf_parse(&line, header, record.get()) == 0) take_record(state, header, record.get());
#endif
        if (id_end && shard_complete(state, vcf_pos)) break;
    }
    // Below -1 is a read error: going on would pass a truncated region off as complete.
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

void read_bcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    IndexPtr index(bcf_index_load(path));
    if (!index) fail(1, "Could not load .csi index for file %s\n", path);
    IteratorPtr iterator;
    if (state.anchors) {
        const auto names = [](void* hdr, const char* name) {
            return bcf_hdr_name2id(static_cast<const bcf_hdr_t*>(hdr), name);
        };
        int tid;
        hts_pos_t begin;
        if (parse_shard_region(state, region, names, header, tid, begin))
            iterator.reset(bcf_itr_queryi(index.get(), tid, begin, HTS_POS_MAX));
    } else {
        iterator.reset(bcf_itr_querys(index.get(), header, region));
    }
    if (!iterator) {
        report_missing_region(state, path, region);
        return;
    }
    RecordPtr record = new_record();
    // Reading through an iterator skips the checks and the sample subset that bcf_read would
    // apply. A record of another sample count than the header's does not parse, as a VCF line
    // would not; the subset would read past its data.
    const int32_t file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    const auto subset_and_take = [&](bcf1_t* r) {
        if (r->n_sample != static_cast<uint32_t>(file_samples)) return;
        if (bcf_subset_format(header, r) != 0) fail(1, "Error reading file %s\n", path);
        take_record(state, header, r);
    };
    int got;
#if !HAPLD_PLAIN
    std::deque<RecordPtr> pending;
    std::vector<RecordPtr> spare;  // record objects to read into again
#endif
    while ((got = bcf_itr_next(file, iterator.get(), record.get())) >= 0) {
        progress_record();
        const int64_t vcf_pos = static_cast<int64_t>(record->pos) + 1;
        if (past_target(state, vcf_pos)) break;
#if !HAPLD_PLAIN
        if (defers_decoding(state) && bcf_unpack(record.get(), BCF_UN_STR) == 0 && record->d.id) {
            if (!may_be_target(state, vcf_pos, record->d.id)) {
                while (!pending.empty() && out_of_reach(state, pending.front()->pos + int64_t{1}, vcf_pos)) {
                    spare.push_back(std::move(pending.front()));
                    pending.pop_front();
                }
                pending.push_back(std::move(record));
                if (spare.empty()) {
                    record = new_record();
                } else {
                    record = std::move(spare.back());
                    spare.pop_back();
                }
                continue;
            }
            // A possible target: what was kept comes first, decoded in order.
            for (RecordPtr& kept : pending) subset_and_take(kept.get());
            pending.clear();
        }
#endif
        subset_and_take(record.get());
        if (shard_complete(state, vcf_pos)) break;
    }
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

}  // namespace

void process_region(RunState& state, const char* file, const char* region) {
    HtsFilePtr handle(hts_open(file, "rz"));
    if (!handle) fail(1, "Unable to open file %s\n", file);
    if (state.hts_pool && hts_set_thread_pool(handle.get(), state.hts_pool) != 0) fail(1, "Unable to open file %s\n", file);
    HeaderPtr header(bcf_hdr_read(handle.get()));
    if (!header) fail(1, "Unable to read header from file %s\n", file);
    if (state.samples) select_samples(header.get(), state.samples, file);

    switch (hts_get_format(handle.get())->format) {
    case vcf:
        check_complete(handle.get(), file);
        read_vcf_region(state, handle.get(), header.get(), file, region);
        break;
    case bcf:
        check_complete(handle.get(), file);
        read_bcf_region(state, handle.get(), header.get(), file, region);
        break;
    default:
        fail(1, "Unsupported format for file %s\n", file);
    }

    header.reset();
    if (hts_close(handle.release()) != 0) fail(1, "hts_close returned non-zero status: %s\n", file);
}
