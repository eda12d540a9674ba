// Record objects and the text of VCF lines, as the record loops hand them to htslib.
#pragma once

#include "common/hts_handles.hpp"

#include <cstddef>
#include <cstdint>

namespace hapld {

// A new record object; out of memory ends the run (Failure{2, "Out of memory."}).
RecordPtr new_record();

// Copies text into an htslib string; out of memory ends the run, as new_record.
void set_text(kstring_t& target, const char* text, size_t length);

// POS and ID of a VCF line, when it has the columns up to ID: the ID's bounds and POS.
struct LineStart {
    const char* id = nullptr;  // null when the line has no third tab
    const char* id_end = nullptr;
    int64_t vcf_pos = 0;
};
LineStart line_start(const kstring_t& line);

// Whether a line holds a NUL byte, which htslib's parser is not safe on: such a line is skipped.
bool has_nul(const kstring_t& line);

}  // namespace hapld
