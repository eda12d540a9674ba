// The fast decoding of a record's GT field: the stored values are read in place (in vector steps
// where the kernel set has them) into one code per sample, packed into bit planes; and the same
// codes read from the text of a VCF line.
#include "hapwin/genotypes.hpp"
#include "hapwin/gt_values.hpp"
#include "pairstats/kernel_table.hpp"

#include <cstring>
#include <vector>

namespace hapld {

namespace {

// The GT values of a record as htslib stores them, (allele + 1) * 2 plus 1 when phased, one
// vector of `stride` values per sample: the codes of a diploid record in one pass (the first
// two values of each vector), and whether any value shows an alternate allele. Negative
// values mark missing data and the end of a shorter vector; halved, a value is 1 for the
// reference, 2 for the first alternate allele.
template <typename T>
bool codes_from_values(const T* values, int32_t stride, int32_t samples, uint8_t* codes) {
    static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
    bool any_alternate = false;
    for (int32_t i = 0; i < samples; ++i) {
        const T first = load_value(values + stride * i), second = load_value(values + stride * i + 1);
        any_alternate |= first > 3 || second > 3;
        const uint32_t a = static_cast<uint32_t>(first / 2 - 1);
        const uint32_t b = static_cast<uint32_t>(second / 2 - 1);
        codes[i] = (a | b) < 2 ? code_of[2 * a + b] : no_genotype;
    }
    return any_alternate;
}

// The codes of a record's GT field in its stored width; false in `diploid` when the record
// is not diploid over its samples.
template <typename T>
bool codes_from_gt(const bcf_fmt_t* gt, int32_t samples, uint8_t* codes, bool& diploid) {
    const T* values = reinterpret_cast<const T*>(gt->p);
    diploid = diploid_over_samples(values, gt->n, samples);
    if (!diploid) return false;
    if constexpr (sizeof(T) == 1) {
        // One-byte values of a diploid record, the common case, go to the kernel set in whole
        // steps; it decodes as codes_from_values does.
        if (gt->n == 2) {
            bool alternate = false;
            const int32_t done = kernels().gt_byte_codes(values, samples, codes, alternate);
            const bool rest_alternate = codes_from_values(values + 2 * done, 2, samples - done, codes + done);
            return alternate || rest_alternate;
        }
    }
    return codes_from_values(values, gt->n, samples, codes);
}

}  // namespace

bool decode_genotypes(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint8_t>& codes, bool& any_alternate) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || !record->d.id) return false;
    // The stored GT vectors are read in place rather than widened to a buffer of integers:
    // the same values, so the same decisions. A header that does not declare GT a string
    // makes htslib refuse its values, so it yields no locus here either.
    const bcf_fmt_t* gt = bcf_get_fmt(header, record, "GT");
    const int32_t samples = record->n_sample;
    if (!gt || gt->n <= 0 || samples <= 0 || bcf_hdr_id2type(header, BCF_HL_FMT, gt->id) != BCF_HT_STR) return false;
    codes.resize(static_cast<size_t>(samples));
    bool diploid;
    switch (gt->type) {
    case BCF_BT_INT8: any_alternate = codes_from_gt<int8_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT16: any_alternate = codes_from_gt<int16_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT32: any_alternate = codes_from_gt<int32_t>(gt, samples, codes.data(), diploid); break;
    default: return false;
    }
    return diploid;
}

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    static std::vector<uint8_t> codes;  // the reading thread's
    bool any_alternate;
    if (!decode_genotypes(header, record, codes, any_alternate)) return 0;
    return append_decoded_locus(queue, record->d.id, position, codes.data(), record->n_sample, any_alternate);
}

const char* gt_only_format(const char* text, const char* end) {
    // The ninth tab ends FORMAT; only "GT" there takes the short way.
    const char* format_end = text;
    for (int tab = 1; tab <= 9 && format_end; ++tab) {
        format_end = static_cast<const char*>(std::memchr(format_end, '\t', static_cast<size_t>(end - format_end)));
        if (format_end && tab < 9) ++format_end;
    }
    if (!format_end || format_end - text < 3 || std::memcmp(format_end - 3, "\tGT", 3) != 0) return nullptr;
    return format_end;
}

bool decode_gt_text(const GtTextSamples& samples, const char* text, const char* end, uint8_t* codes,
                    bool& any_alternate) {
    static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
    const uint8_t* keep = samples.keep;
    any_alternate = false;
    int32_t kept = 0;
    for (int32_t column = 0; column < samples.file_samples; ++column, text += 4) {
        // "a/b" or "a|b", then a tab, or the end of the line after the last column.
        if (end - text < 3) return false;
        const char a = text[0], separator = text[1], b = text[2];
        const bool last = column + 1 == samples.file_samples;
        if (last ? end - text != 3 : (end - text < 4 || text[3] != '\t')) return false;
        if ((separator != '/' && separator != '|') || !(a == '.' || (a >= '0' && a <= '9')) ||
            !(b == '.' || (b >= '0' && b <= '9')))
            return false;
        if (keep && !(keep[column >> 3] & (1 << (column & 7)))) continue;
        if (kept == samples.kept_samples) return false;
        any_alternate |= (a >= '1' && a <= '9') || (b >= '1' && b <= '9');
        const uint32_t x = static_cast<uint32_t>(a - '0'), y = static_cast<uint32_t>(b - '0');
        codes[kept++] = (x | y) < 2 ? code_of[2 * x + y] : no_genotype;
    }
    return kept == samples.kept_samples;
}

}  // namespace hapld
