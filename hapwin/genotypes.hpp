// Where a record's GT field becomes genotype codes (0, 1, 3 or no_genotype, one per kept
// sample) and a locus: from the values htslib stores for a parsed record, and, in the fast
// build, straight from the text of a VCF line whose calls all have the short form.
#pragma once

#include "hapwin/locus_queue.hpp"

#include <htslib/vcf.h>

#include <cstdint>
#include <vector>

namespace hapld {

// Decodes a diploid record with at least one alternate allele into a new locus at the tail:
// returns 1 when appended, 0 when the record is rejected (queue unchanged). Both builds.
int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position);

// The fast build's decoding, apart from the queue, so that records can be decoded on other
// threads and their loci appended in order.

// The codes of a diploid record's kept samples into `codes`, and whether any value shows an
// alternate allele; false when the record gives no locus (no ID, no GT field of the declared
// string type, not diploid). Unpacks the record.
bool decode_genotypes(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint8_t>& codes, bool& any_alternate);

// The sample columns of a VCF line and the samples kept of them.
struct GtTextSamples {
    int32_t file_samples = 0;       // sample columns in each line
    int32_t kept_samples = 0;       // codes decoded
    const uint8_t* keep = nullptr;  // kept columns, one bit each as htslib's header marks them; null: all
};

// Where FORMAT ends (the tab after it) in the line [text, end) when FORMAT is GT alone; null
// otherwise, and for a line with fewer than nine columns before the samples.
const char* gt_only_format(const char* text, const char* end);

// The codes of the kept samples from the sample columns at [text, end) (after FORMAT's tab),
// and whether a kept call names an alternate allele: what htslib's parse of the same line
// gives. False, the codes undefined, when a call is not two single-character alleles
// ("a/b" or "a|b", each a digit or '.') or the columns are not the header's.
bool decode_gt_text(const GtTextSamples& samples, const char* text, const char* end, uint8_t* codes,
                    bool& any_alternate);

// Whether the intake keeps each locus's phased heterozygous calls (hapld's --phased): set once
// before the run. Lines are then read by htslib's parse, which keeps the phase.
void set_phased_intake(bool phased);
bool phased_intake();

// Whether every record reaches the record step with its calls (hapld decay's groups read a
// record's later ALT alleles): set once before the run. Lines are then read by htslib's parse.
void set_whole_records(bool whole);
bool whole_records();

// The phased heterozygous calls of a decoded record (unpacked, its samples those kept) as
// PhasedHets bits, the `phased` words then the `alt_first` words: a call 0|1 or 1|0 of the
// first ALT whose second allele is marked phased. Empty when there is none.
void phased_hets_of(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint64_t>& bits);

}  // namespace hapld
