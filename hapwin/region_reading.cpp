// The fast build's record loops. Most VCF lines have their calls decoded straight from the
// text; in the target modes records are kept undecoded until the target turns up; and in
// window mode with several threads, a thread of its own reads the records ahead in batches,
// their calls are decoded on the pool, and the run's thread takes them, in order, into the run.
#include "common/failure.hpp"
#include "common/log_filter.hpp"
#include "common/progress.hpp"
#include "common/read_ahead.hpp"
#include "hapwin/genotypes.hpp"
#include "hapwin/record_step.hpp"
#include "hapwin/record_text.hpp"
#include "hapwin/region_reading.hpp"
#include "hapwin/region_records.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

namespace {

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


// Most VCF lines carry GT alone, every call written as two single-character alleles: such a
// line's calls are decoded straight from its text, and htslib parses only the columns up to
// FORMAT, against a copy of the header without samples. Any other line is parsed whole.
struct VcfLineReader {
    const bcf_hdr_t* header;      // with the run's sample selection
    HeaderPtr columns_header;     // no samples
    RecordPtr columns_record;
    GtTextSamples samples;        // the sample columns and those kept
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
    reader.samples.file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    reader.samples.kept_samples = bcf_hdr_nsamples(header);
    reader.samples.keep = header->keep_samples;
    if (!reader.columns_header) fail(2, "Out of memory.\n");
    reader.codes.resize(static_cast<size_t>(bcf_hdr_nsamples(header)));
    // htslib takes GT's calls only when the header declares it a string.
    const int gt = bcf_hdr_id2int(header, BCF_DT_ID, "GT");
    reader.gt_is_text = gt >= 0 && bcf_hdr_idinfo_exists(header, BCF_HL_FMT, gt) &&
                        bcf_hdr_id2type(header, BCF_HL_FMT, gt) == BCF_HT_STR;
}

// Where FORMAT ends when the line's calls can be read from its text (gt_only_format and a
// header that declares GT as htslib expects it); null otherwise.
const char* short_form_format(const VcfLineReader& reader, const char* text, const char* end) {
    // Phased calls are kept from htslib's parse alone: the short way reads no phase (nor
    // which later ALT a call holds).
    return reader.gt_is_text && !phased_intake() && !whole_records() ? gt_only_format(text, end) : nullptr;
}

// Takes a line whose calls were decoded from its text: htslib parses the columns up to FORMAT.
void take_decoded_line(RunState& state, VcfLineReader& reader, const char* text, const char* format_end,
                       const DecodedGt& decoded) {
    set_text(reader.columns, text, static_cast<size_t>(format_end - text));
    if (vcf_parse(&reader.columns, reader.columns_header.get(), reader.columns_record.get()) != 0) return;
    take_record(state, reader.header, reader.columns_record.get(), &decoded);
}

// Reads one VCF line into the run, as vcf_parse followed by take_record would.
void take_vcf_line(RunState& state, VcfLineReader& reader, bcf1_t* record, kstring_t* line) {
    const char* text = line->s;
    const char* end = line->s + line->l;
    bool any_alternate = false;
    if (const char* format_end = short_form_format(reader, text, end);
        format_end && decode_gt_text(reader.samples, format_end + 1, end, reader.codes.data(), any_alternate)) {
        DecodedGt decoded;
        decoded.codes = reader.codes.data();
        decoded.samples = static_cast<int32_t>(reader.codes.size());
        decoded.any_alternate = any_alternate;
        take_decoded_line(state, reader, text, format_end, decoded);
        return;
    }
    if (vcf_parse(line, const_cast<bcf_hdr_t*>(reader.header), record) != 0) return;
    take_record(state, reader.header, record);
}

// ---- Window mode on several threads ----

// Lines or records read ahead: a batch is read, its calls decoded on the pool in parts, and
// taken into the run in order once they are; reading goes on meanwhile. What ended the
// reading of a batch (the end of the region, or a read error) is acted on only once every
// record before it has been taken, as a one-thread run would meet it. What htslib writes to
// standard error while a record is read or decoded ahead is kept with the record and passed
// on as it is taken, so that its lines come whole and where a one-thread run has them.
constexpr int batch_records = 64;
constexpr size_t batch_bytes = size_t{1} << 20;  // a batch of long lines ends sooner
constexpr int batch_parts = 8;  // at most
constexpr size_t batches_ahead = 8;
// A part is worth a task of its own from about this many calls on: waking a sleeping worker
// costs more than decoding a smaller part (W1's 2504 samples make two parts of a batch, W2's
// 500 one).
constexpr int64_t part_calls = 131072;

struct Decoded {
    bool has_calls = false;  // decoded: `planes` and `any_alternate` hold the calls
    bool any_alternate = false;
    LocusPlanes planes;
};

struct VcfItem {
    kstring_t text = KS_INITIALIZE;  // htslib's kind of buffer, as tbx_itr_next grows it
    const char* format_end = nullptr;
    Decoded decoded;
    std::string log;  // htslib's lines while it was read

    VcfItem() = default;
    VcfItem(VcfItem&& other) noexcept
        : text(other.text), format_end(other.format_end), decoded(std::move(other.decoded)), log(std::move(other.log)) {
        other.text = KS_INITIALIZE;
    }
    VcfItem& operator=(VcfItem&&) = delete;
    ~VcfItem() { ks_free(&text); }
};

struct BcfItem {
    RecordPtr record;
    bool sample_count_fits = false;
    bool subset_failed = false;
    Decoded decoded;
    std::string log;         // htslib's lines while it was read
    std::string decode_log;  // and while it was subset and decoded
};

template <class Item>
struct Batch {
    std::vector<Item> items;
    int count = 0;
    int got = 0;  // the read that ended the batch: > 0 (or >= 0 for BCF) full, -1 end, below -1 error
    TaskState parts[batch_parts];
    int parts_submitted = 0;
    std::string end_log;  // htslib's lines of the read that ended it
};

// Decodes items [first, last) of a VCF batch: the calls of lines of the short form.
void decode_vcf_items(const VcfLineReader& reader, VcfItem* items, int first, int last) {
    std::vector<uint8_t> codes(reader.codes.size());
    for (int k = first; k < last; ++k) {
        VcfItem& item = items[k];
        item.decoded.has_calls = false;
        item.format_end = nullptr;
        if (has_nul(item.text)) continue;
        const char* text = item.text.s;
        const char* end = text + item.text.l;
        const char* format_end = short_form_format(reader, text, end);
        if (!format_end ||
            !decode_gt_text(reader.samples, format_end + 1, end, codes.data(), item.decoded.any_alternate))
            continue;
        item.format_end = format_end;
        item.decoded.has_calls = true;
        planes_from_codes(item.decoded.planes, codes.data(), static_cast<int32_t>(codes.size()));
    }
}

// Subsets and decodes items [first, last) of a BCF batch.
void decode_bcf_items(const bcf_hdr_t* header, int32_t file_samples, BcfItem* items, int first, int last) {
    std::vector<uint8_t> codes;
    for (int k = first; k < last; ++k) {
        BcfItem& item = items[k];
        bcf1_t* record = item.record.get();
        item.decoded.has_calls = false;
        item.subset_failed = false;
        item.sample_count_fits = record->n_sample == static_cast<uint32_t>(file_samples);
        item.decode_log.clear();
        if (!item.sample_count_fits) continue;
        LogCapture capture(item.decode_log);
        if (bcf_subset_format(header, record) != 0) {
            item.subset_failed = true;
            continue;
        }
        bool any_alternate = false;
        if (!decode_genotypes(header, record, codes, any_alternate)) {
            item.decoded.any_alternate = false;
            item.decoded.planes = LocusPlanes{};
        } else {
            item.decoded.any_alternate = any_alternate;
            planes_from_codes(item.decoded.planes, codes.data(), record->n_sample);
        }
        item.decoded.has_calls = true;
    }
}

template <class Item, class Decode>
void submit_parts(WorkPool& pool, Batch<Item>& batch, Decode decode, int32_t samples) {
    batch.parts_submitted = 0;
    const int64_t calls = int64_t{batch.count} * samples;
    const int parts = static_cast<int>(std::clamp<int64_t>((calls + part_calls - 1) / part_calls, 1, batch_parts));
    const int per_part = (batch.count + parts - 1) / parts;
    for (int first = 0; first < batch.count; first += per_part) {
        const int last = std::min(batch.count, first + per_part);
        Item* items = batch.items.data();
        pool.submit_urgent([=] { decode(items, first, last); }, batch.parts[batch.parts_submitted++]);
    }
}

template <class Item>
void wait_parts(WorkPool& pool, Batch<Item>& batch) {
    for (int i = 0; i < batch.parts_submitted; ++i) pool.wait(batch.parts[i]);
    batch.parts_submitted = 0;
}

// The batches of one region, read ahead (a thread of its own reads them in order and hands
// their parts to the pool); whatever ends the run's loop, reading stops and the parts still
// on the pool, which write into the batches, are seen out.
template <class Item>
struct Batches {
    WorkPool& pool;
    ReadAhead<Batch<Item>> ahead{batches_ahead};

    explicit Batches(WorkPool& p) : pool(p) {
        for (size_t k = 0; k < ahead.places(); ++k) ahead.place(k).items.resize(batch_records);
    }
    ~Batches() {
        ahead.stop();
        for (size_t k = 0; k < ahead.places(); ++k) {
            Batch<Item>& batch = ahead.place(k);
            for (int i = 0; i < batch.parts_submitted; ++i) try {
                    pool.wait(batch.parts[i]);
                } catch (...) {
                }
        }
    }
};

// The loop of both formats: `read(batch)` fills a batch and says whether the region goes on,
// `decode` decodes part of it on the pool (`samples` calls a record, which size the parts),
// `take(item)` takes one item into the run and says whether the run needs more. False, with
// nothing read, when the reading thread cannot be started.
template <class Item, class Read, class Decode, class Take>
bool read_ahead(WorkPool& pool, int32_t samples, const char* path, Read read, Decode decode, Take take) {
    Batches<Item> batches(pool);
    const auto read_batch = [&](Batch<Item>& batch) {
        batch.end_log.clear();
        const bool more = read(batch);
        submit_parts(pool, batch, decode, samples);
        return more;
    };
    if (!batches.ahead.start(read_batch)) return false;
    for (size_t k = 0;; ++k) {
        bool last = false;
        Batch<Item>& batch = batches.ahead.wait_read(k, last);  // rethrows what reading it threw
        wait_parts(pool, batch);
        for (int i = 0; i < batch.count; ++i)
            if (!take(batch.items[i])) return true;
        release_log(batch.end_log);
        if (batch.got < -1) fail(1, "Error reading file %s\n", path);
        if (last) return true;
        batches.ahead.release();
    }
}

// Reads the next record of a batch into `item`, keeping what htslib writes meanwhile with it.
template <class Item, class Read>
int read_item(Item& item, Read read) {
    item.log.clear();
    LogCapture capture(item.log);
    return read();
}

bool read_vcf_ahead(RunState& state, RegionRecords& records, bcf_hdr_t* header, const char* path) {
    VcfLineReader reader;
    make_vcf_line_reader(reader, header, new_record());
    RecordPtr record = new_record();
    const auto read = [&](Batch<VcfItem>& batch) {
        batch.count = 0;
        size_t bytes = 0;
        while (batch.count < batch_records && bytes < batch_bytes) {
            VcfItem& item = batch.items[batch.count];
            batch.got = read_item(item, [&] { return next_region_line(records, &item.text); });
            if (batch.got <= 0) {
                batch.end_log = std::move(item.log);
                return false;
            }
            bytes += item.text.l;
            ++batch.count;
        }
        return true;
    };
    const auto decode = [&reader](VcfItem* items, int first, int last) { decode_vcf_items(reader, items, first, last); };
    const auto take = [&](VcfItem& item) {
        progress_record();
        release_log(item.log);
        kstring_t& line = item.text;
        if (has_nul(line)) return true;
        const LineStart start = line_start(line);
        if (start.id && past_target(state, start.vcf_pos)) return false;
        if (item.decoded.has_calls) {
            DecodedGt decoded;
            decoded.any_alternate = item.decoded.any_alternate;
            decoded.planes = &item.decoded.planes;
            take_decoded_line(state, reader, line.s, item.format_end, decoded);
        } else if (vcf_parse(&line, header, record.get()) == 0) {
            take_record(state, header, record.get());
        }
        return !(start.id && shard_complete(state, start.vcf_pos));
    };
    return read_ahead<VcfItem>(*state.pairing.pool, reader.samples.file_samples, path, read, decode, take);
}

bool read_bcf_ahead(RunState& state, RegionRecords& records, bcf_hdr_t* header, const char* path,
                    int32_t file_samples) {
    const auto read = [&](Batch<BcfItem>& batch) {
        batch.count = 0;
        size_t bytes = 0;
        while (batch.count < batch_records && bytes < batch_bytes) {
            BcfItem& item = batch.items[batch.count];
            if (!item.record) item.record = new_record();
            batch.got = read_item(item, [&] { return next_region_record(records, item.record.get()); });
            if (batch.got < 0) {
                batch.end_log = std::move(item.log);
                return false;
            }
            bytes += item.record->shared.l + item.record->indiv.l;
            ++batch.count;
        }
        return true;
    };
    const auto decode = [header, file_samples](BcfItem* items, int first, int last) {
        decode_bcf_items(header, file_samples, items, first, last);
    };
    const auto take = [&](BcfItem& item) {
        progress_record();
        release_log(item.log);
        bcf1_t* record = item.record.get();
        const int64_t vcf_pos = static_cast<int64_t>(record->pos) + 1;
        if (past_target(state, vcf_pos)) return false;
        release_log(item.decode_log);
        if (item.subset_failed) fail(1, "Error reading file %s\n", path);
        if (item.sample_count_fits) {
            DecodedGt decoded;
            decoded.any_alternate = item.decoded.any_alternate;
            decoded.planes = &item.decoded.planes;
            take_record(state, header, record, &decoded);
        }
        return !shard_complete(state, vcf_pos);
    };
    return read_ahead<BcfItem>(*state.pairing.pool, file_samples, path, read, decode, take);
}

// Whether the loops read ahead on the pool: in window mode, where every record is decoded.
bool reads_ahead(const RunState& state) { return state.pairing.pool && state.mode == RunMode::window; }

void open_records(RegionRecords& records, const RunState& state, htsFile* file, const char* path, hts_itr_t* iterator,
                  tbx_t* index) {
    WorkPool* pool = state.pairing.pool;
    open_region_records(records, file, path, iterator, index, pool, pool ? pool->workers() + 1 : 1);
}

}  // namespace

void read_vcf_lines(RunState& state, htsFile* file, bcf_hdr_t* header, tbx_t* index, hts_itr_t* iterator,
                    const char* path) {
    RegionRecords records;
    open_records(records, state, file, path, iterator, index);
    if (reads_ahead(state) && read_vcf_ahead(state, records, header, path)) return;
    kstring_t line = KS_INITIALIZE;
    TextGuard line_guard(&line);
    RecordPtr record = new_record();
    int got;
    struct PendingLine {
        int64_t vcf_pos;
        std::string text;
    };
    std::deque<PendingLine> pending;
    VcfLineReader reader;
    make_vcf_line_reader(reader, header, new_record());
    const auto parse_and_take = [&](kstring_t* text) { take_vcf_line(state, reader, record.get(), text); };
    while ((got = next_region_line(records, &line)) > 0) {
        progress_record();
        if (has_nul(line)) continue;
        const LineStart start = line_start(line);
        if (start.id) {
            if (past_target(state, start.vcf_pos)) break;
            if (defers_decoding(state)) {
                const std::string id(start.id, start.id_end);
                if (!may_be_target(state, start.vcf_pos, id.c_str())) {
                    while (!pending.empty() && out_of_reach(state, pending.front().vcf_pos, start.vcf_pos))
                        pending.pop_front();
                    pending.push_back({start.vcf_pos, std::string(line.s, line.l)});
                    continue;
                }
                // A possible target: what was kept comes first, decoded in order.
                for (const PendingLine& kept : pending) {
                    set_text(reader.kept_line, kept.text.data(), kept.text.size());
                    parse_and_take(&reader.kept_line);
                }
                pending.clear();
            }
        }
        parse_and_take(&line);
        if (start.id && shard_complete(state, start.vcf_pos)) break;
    }
    // Below -1 is a read error: going on would pass a truncated region off as complete.
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

void read_bcf_records(RunState& state, htsFile* file, bcf_hdr_t* header, hts_itr_t* iterator, const char* path) {
    // Reading through an iterator skips the checks and the sample subset that bcf_read would
    // apply. A record of another sample count than the header's does not parse, as a VCF line
    // would not; the subset would read past its data.
    const int32_t file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    RegionRecords records;
    open_records(records, state, file, path, iterator, nullptr);
    if (reads_ahead(state) && read_bcf_ahead(state, records, header, path, file_samples)) return;
    RecordPtr record = new_record();
    const auto subset_and_take = [&](bcf1_t* r) {
        if (r->n_sample != static_cast<uint32_t>(file_samples)) return;
        if (bcf_subset_format(header, r) != 0) fail(1, "Error reading file %s\n", path);
        take_record(state, header, r);
    };
    int got;
    std::deque<RecordPtr> pending;
    std::vector<RecordPtr> spare;  // record objects to read into again
    while ((got = next_region_record(records, record.get())) >= 0) {
        progress_record();
        const int64_t vcf_pos = static_cast<int64_t>(record->pos) + 1;
        if (past_target(state, vcf_pos)) break;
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
        subset_and_take(record.get());
        if (shard_complete(state, vcf_pos)) break;
    }
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

}  // namespace hapld
