// Writes VCF text as the indexed files hapwin reads, through htslib itself: bgzip-compressed
// VCF with a tabix index, the same with a CSI index, and BCF with a CSI index.
#pragma once

#include <string>
#include <vector>

namespace hapld {

enum class FixtureFormat { vcf_tbi, vcf_csi, bcf };

inline const char* format_name(FixtureFormat format) {
    switch (format) {
    case FixtureFormat::vcf_tbi: return "tbi";
    case FixtureFormat::vcf_csi: return "csi";
    case FixtureFormat::bcf: return "bcf";
    }
    return "?";
}

struct FixtureWriteOptions {
    // One BGZF block per record (and one for the header), so that a block can be damaged alone.
    bool block_per_record = false;
    // When above 0: the header in a block of its own, then a block every that many records, so
    // that a file of a few hundred records has dozens of blocks to damage.
    int records_per_block = 0;
};

// The file that `write_fixture` makes for `format` from `base` (a path without extension).
std::string fixture_path(const std::string& base, FixtureFormat format);

// Writes `vcf_text` in the given format with its index. The VCF forms keep the text byte for
// byte (lines that do not parse stay in); the BCF form holds the records that parse.
// Throws std::runtime_error when htslib fails.
void write_fixture(const std::string& vcf_text, const std::string& base, FixtureFormat format,
                   const FixtureWriteOptions& options = {});

struct BgzfBlock {
    long offset;
    long size;  // the whole block, header and trailer included
};

// The BGZF blocks of the file's bytes, in order (the empty end-of-file block last), read from
// each block's header: 18 bytes, the block size - 1 at bytes 16 and 17.
std::vector<BgzfBlock> bgzf_blocks_of(const std::string& bytes);

// Offsets of the BGZF blocks of a file, in order (the empty end-of-file block last).
std::vector<long> bgzf_block_offsets(const std::string& path);

// Damages the CRC32 of the BGZF block at `offset`, so that reading it fails.
void corrupt_bgzf_block(const std::string& path, long offset);

// Appends to the BCF file at `path` the records of `other_vcf_text` as its own header shapes
// them (another sample count, say), then indexes the file again: records that the file's
// header does not describe, which htslib's writer would refuse.
void append_foreign_bcf_records(const std::string& path, const std::string& other_vcf_text);

// A BAM file with one reference and no reads: a valid htslib file that is neither VCF nor BCF.
void write_empty_bam(const std::string& path);

// A BCF file whose header claims 1000 bytes of text and holds far fewer.
void write_bcf_with_short_header(const std::string& path);

}  // namespace hapld
