// The fast build's decoding of a record's GT field on its own, apart from the queue, so that
// records can be decoded on other threads and their loci appended in order.
#pragma once

#include <htslib/vcf.h>

#include <cstdint>
#include <vector>

namespace hapld {

// The codes of a diploid record's kept samples (0, 1, 3 or no_genotype) into `codes`, and
// whether any value shows an alternate allele; false when the record gives no locus (no ID,
// no GT field of the declared string type, not diploid). Unpacks the record.
bool decode_genotypes(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint8_t>& codes, bool& any_alternate);

}  // namespace hapld
