/*
 * Allocates htslib records, refills text buffers, and finds POS and ID in a raw VCF line by its
 * tabs alone.
 */
#include "hapwin/record_text.hpp"

#include "common/failure.hpp"

#include <cstdlib>
#include <cstring>

namespace hapld {

RecordPtr new_record() {
    RecordPtr record(bcf_init());
    if (!record) fail(2, "Out of memory.\n");
    return record;
}

void set_text(kstring_t& target, const char* text, size_t length) {
    // kputsn appends, so the length goes back to zero first; the allocated buffer is reused.
    target.l = 0;
    if (kputsn(text, length, &target) < 0) fail(2, "Out of memory.\n");
}

bool has_nul(const kstring_t& line) { return std::memchr(line.s, '\0', line.l) != nullptr; }

LineStart line_start(const kstring_t& line) {
    LineStart start;
    const char* pos_text = std::strchr(line.s, '\t');
    start.id = pos_text ? std::strchr(pos_text + 1, '\t') : nullptr;
    start.id_end = start.id ? std::strchr(start.id + 1, '\t') : nullptr;
    if (!start.id_end) {
        // Callers test id alone, so it must not stay set when the third tab is missing.
        start.id = nullptr;
        return start;
    }
    ++start.id;
    // Reading stops at the tab after POS; text without a leading number gives 0.
    start.vcf_pos = std::strtoll(pos_text + 1, nullptr, 10);
    return start;
}

}  // namespace hapld
