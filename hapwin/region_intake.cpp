#include "hapwin/region_intake.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "hapwin/region_bounds.hpp"
#include "hapwin/region_reading.hpp"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace hapld {

namespace {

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

// Whether a gzip member (a BGZF block) starts at `address` of the file.
bool member_starts_at(int fd, uint64_t address) {
    unsigned char header[3];
    return ::pread(fd, header, sizeof header, static_cast<off_t>(address)) == static_cast<ssize_t>(sizeof header) &&
           header[0] == 0x1f && header[1] == 0x8b && header[2] == 8;
}

// An index whose chunks lie past the file's data, or begin or end where the file has no block,
// was made for another file: this one was cut short (maybe at a block boundary, where its own
// blocks show nothing) or lost a block, and read as it is it would pass part of the region off
// as the whole. (The end-of-file block is there: check_complete.)
void check_index_fits(htsFile* file, const hts_itr_t* iterator, const char* path) {
    struct stat status;
    if (hts_get_format(file)->compression != bgzf || stat(path, &status) != 0) return;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // reading it will say what is wrong
    constexpr int64_t eof_block = 28;
    const uint64_t data_end = static_cast<uint64_t>(std::max<int64_t>(status.st_size - eof_block, 0));
    bool fits = true;
    for (int j = 0; j < iterator->n_off && fits; ++j) {
        const uint64_t first = iterator->off[j].u >> 16, last = iterator->off[j].v >> 16;
        fits = first < data_end && iterator->off[j].v <= data_end << 16;  // at most the end-of-file block's start
        fits = fits && member_starts_at(fd, first) && member_starts_at(fd, last);
    }
    ::close(fd);
    if (!fits) fail(1, "Error reading file %s\n", path);
}

// A sequence id no index gives: the sequence of the file that its index holds no records of.
constexpr int unindexed_sequence = std::numeric_limits<int>::max();

// The region's iterator: as given, or with --anchors from its start to the end of the sequence,
// whose bounds then name the anchors. Null when the region names no sequence of the file, or
// one with no records in the index (`no_records` says which). A bound that cannot be a position
// is refused before the index sees it: htslib's query would misread it or never return.
template <class Query>
IteratorPtr region_iterator(RunState& state, const char* path, const char* region, hts_name2id_f names,
                            void* names_data, Query query, bool& no_records) {
    no_records = false;
    IteratorPtr iterator;
    // "." and "*": htslib's regions of every record and of the records without a position.
    if (!state.anchors && (std::strcmp(region, ".") == 0 || std::strcmp(region, "*") == 0)) {
        iterator.reset(query(*region == '.' ? HTS_IDX_START : HTS_IDX_NOCOOR, 0, 0));
        return iterator;
    }
    if (!region_bounds_fit(region, names, names_data)) fail(1, "Region %s not found in file %s\n", region, path);
    int tid;
    hts_pos_t begin, end;
    if (!hts_parse_region(region, &tid, &begin, &end, names, names_data, HTS_PARSE_THOUSANDS_SEP) || tid < 0)
        return iterator;
    if (state.anchors) {
        state.anchor_range = {static_cast<int64_t>(begin) + 1, static_cast<int64_t>(end)};
        end = HTS_POS_MAX;
    }
    if (tid == unindexed_sequence) no_records = true;
    else iterator.reset(query(tid, begin, end));
    return iterator;
}

struct VcfNames {
    tbx_t* index;
    const bcf_hdr_t* header;
};

// A tabix index (.tbi or .csi) names only the sequences that have records; the header names the
// others too, real sequences with nothing in them: their regions are empty, as in a BCF file.
int vcf_name_id(void* data, const char* name) {
    const VcfNames& names = *static_cast<const VcfNames*>(data);
    const int tid = tbx_name2id(names.index, name);
    if (tid >= 0 || bcf_hdr_name2id(names.header, name) < 0) return tid;
    return unindexed_sequence;
}

void read_vcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    TabixPtr index(tbx_index_load(path));
    if (!index) fail(1, "Could not load .tbi/.csi index for file %s\n", path);
    VcfNames names{index.get(), header};
    bool no_records;
    IteratorPtr iterator = region_iterator(
        state, path, region, vcf_name_id, &names,
        [&](int tid, hts_pos_t begin, hts_pos_t end) { return tbx_itr_queryi(index.get(), tid, begin, end); }, no_records);
    if (no_records) return;
    if (!iterator) {
        report_missing_region(state, path, region);
        return;
    }
    check_index_fits(file, iterator.get(), path);
    read_vcf_lines(state, file, header, index.get(), iterator.get(), path);
}

int bcf_name_id(void* header, const char* name) { return bcf_hdr_name2id(static_cast<const bcf_hdr_t*>(header), name); }

void read_bcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    IndexPtr index(bcf_index_load(path));
    if (!index) fail(1, "Could not load .csi index for file %s\n", path);
    bool no_records;  // a BCF index holds every sequence of the header
    IteratorPtr iterator = region_iterator(
        state, path, region, bcf_name_id, header,
        [&](int tid, hts_pos_t begin, hts_pos_t end) { return bcf_itr_queryi(index.get(), tid, begin, end); }, no_records);
    if (!iterator) {
        report_missing_region(state, path, region);
        return;
    }
    check_index_fits(file, iterator.get(), path);
    read_bcf_records(state, file, header, iterator.get(), path);
}

}  // namespace

void process_region(RunState& state, const char* file, const char* region) {
    HtsFilePtr handle(hts_open(file, "rz"));
    if (!handle) fail(1, "Unable to open file %s\n", file);
    // htslib gives no header both for a bad one and when memory ran out (a header of a million
    // samples, say); only errno tells the two apart.
    errno = 0;
    HeaderPtr header(bcf_hdr_read(handle.get()));
    if (!header && errno == ENOMEM) fail(2, "Out of memory.\n");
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

}  // namespace hapld
