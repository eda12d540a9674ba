// hapwin's intake of VCF text: the input, bgzip-compressed and indexed, is read as one region.
// Byte 0 chooses the run (mode, window, -l list; see run_choice) and whether the fixed
// header goes first (bit 7 clear) or the text is the whole file; byte 1 chooses a .tbi or a
// .csi index (bit 0) and the whole first sequence or a stretch of it (bit 1). The rest is text.
#include "fuzz_support.hpp"

#include <htslib/tbx.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hapld {


}  // namespace hapld

using namespace hapld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0];
    const uint8_t layout = data[1];
    const std::string path = scratch_path("input.vcf.gz");
    write_bgzf(path, control & 0x80 ? std::string() : fixed_vcf_header(), data + 2, size - 2);
    // Text whose positions htslib cannot index is text hapwin never gets to see.
    const int min_shift = layout & 1 ? 14 : 0;
    if (tbx_index_build(path.c_str(), min_shift, &tbx_conf_vcf) != 0) return 0;
    std::string region = first_sequence(path);
    if (layout & 2) region += ":1000-1006";
    run_region(run_choice(control), path.c_str(), region.c_str(), nullptr);
    return 0;
}
