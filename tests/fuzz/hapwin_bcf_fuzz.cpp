// hapwin's intake of BCF records: a fixed header written by htslib, then the input's bytes
// as the uncompressed record body, all BGZF-compressed and given a .csi index, read as the
// region chr1 (byte 0 bit 7 clear) or a stretch of it. Byte 0 also chooses the run (see run_choice).
#include "fuzz_support.hpp"

#include <htslib/vcf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hapld {

namespace {

struct BodyShape {
    bool lengths_within_body = true;
};

// Walks the records of the body by their two lengths. htslib allocates what a record's
// lengths claim before it reads the record, so a claim beyond the body (gigabytes, say) is an
// allocation the fuzzer stops at, and that is htslib's way, not hapwin's: such bodies are
// skipped.
BodyShape body_shape(const uint8_t* body, size_t size) {
    BodyShape shape;
    for (size_t at = 0; at + 8 <= size;) {
        uint32_t lengths[2];
        std::memcpy(lengths, body + at, sizeof lengths);
        const uint64_t claimed = uint64_t{lengths[0]} + lengths[1];
        if (claimed > size) {
            shape.lengths_within_body = false;
            break;
        }
        at += 8 + claimed;
    }
    return shape;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const BodyShape shape = body_shape(data + 1, size - 1);
    if (!shape.lengths_within_body) return 0;
    const RunChoice choice = run_choice(control);
    const std::string path = scratch_path("input.bcf");
    write_bgzf(path, fixed_bcf_header(), data + 1, size - 1);
    // Bodies that htslib cannot index are bodies hapwin never gets to see.
    if (bcf_index_build(path.c_str(), 14) != 0) return 0;
    run_region(choice, path.c_str(), control & 0x80 ? "chr1:1000-1006" : "chr1", nullptr);
    return 0;
}
