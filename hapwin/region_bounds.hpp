// The bounds of a region text, checked before htslib queries an index with them.
#pragma once

#include <htslib/hts.h>

#include <cstdint>

namespace hapld {

// The largest start or end a region may give: 34,870,225,895,424. hts_itr_query numbers its
// bins in an int, and for a start or end of (2^31 - 1 - first bin of the deepest level) * 2^14
// or more the numbers overflow: it writes out of bounds or never returns (htslib 1.16, .tbi and
// .csi indexes alike). This is that bound for 9 levels, the most that an index of 14-bit bins
// (tabix's, bcftools index's) can have before its own bin count overflows; with fewer levels
// htslib answers a little further on, but no index of 14-bit bins holds a record this far.
inline constexpr int64_t max_region_coordinate = (int64_t{INT32_MAX} - hts_bin_first(9)) << 14;

// False when a start or an end of `region` (htslib's syntax, with `names` telling whether a
// text is a sequence name: names may hold colons, braces quote them) cannot be a position: a
// number whose reading overflows 64 bits in htslib's arithmetic, or beyond max_region_coordinate.
// True for regions without coordinates and for every number htslib reads as it is written;
// what else htslib makes of the text (an unknown name, a bad range) is left to it.
bool region_bounds_fit(const char* region, hts_name2id_f names, void* names_data);

}  // namespace hapld
