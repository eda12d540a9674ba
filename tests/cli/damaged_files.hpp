// Indexed VCF.gz and BCF files whose BGZF container is damaged after the index was made: the
// damages that a run on several threads must report as a run on one thread does. Each copy
// keeps the index of the undamaged file, as a file damaged on disk after indexing would.
#pragma once

#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"

#include <string>
#include <vector>

namespace hapld {

enum class Damage {
    cut_in_third_block,      // the file ends halfway through the third data block, an end-of-file block after it
    retagged_block,          // a middle block's extra-field tag BC made CC: still a gzip member, no longer BGZF
    overwritten_header,      // a middle block's 18-byte header overwritten
    deflate_in_three_blocks, // bytes changed in the deflate data of three blocks (one at its start)
    deflate_in_two_blocks,   // the start of the deflate data changed in two blocks far apart
    header_block,            // bytes changed in the deflate data of the block holding the file's header
    cut_in_last_block,       // the file ends halfway through its last data block, an end-of-file block after it
    trailing_garbage,        // the valid file, then bytes that are no BGZF block
    cut_at_boundary,         // the file ends at the start of a middle block, an end-of-file block after it
    dropped_block,           // a middle block left out
};

const char* damage_name(Damage damage);

// The bytes of a BGZF file with `damage` done to them. The file's blocks are told apart by
// their headers; block 0 holds the file's header, the empty end-of-file block comes last.
std::string damaged_bytes(const std::string& bytes, Damage damage);

// 50 samples and 800 linked SNPs on chr1, 150 to 350 bases apart: enough pairs within a
// window of 20000 for tens of thousands of lines.
Dataset damage_dataset();

// In the files below, a block every this many records (and the header in a block of its
// own): some fifty data blocks, so that threads read far ahead of the one that is damaged.
inline constexpr int damage_records_per_block = 16;

// Writes the dataset as `dir`/intact.vcf.gz (.tbi) or `dir`/intact.bcf (.csi) and returns its
// path; the format is vcf_tbi or bcf.
std::string write_intact(const std::string& dir, FixtureFormat format);

// Writes `intact` with `damage` done to it as `dir`/NAME.vcf.gz or .bcf, with a copy of the
// intact file's index (written after the data, so that it is not older), and returns its path.
std::string write_damaged(const std::string& dir, const std::string& intact, Damage damage);

}  // namespace hapld
