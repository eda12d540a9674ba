/*
 * Turns VCF text into compressed, indexed files through htslib, and makes damaged or unusual
 * variants of such files. write_fixture picks the path, writes and closes the data file, and only
 * then builds the index, because the index is made by reading the finished file. The damaging
 * functions work on files that already exist: one flips bytes in place, another unpacks, extends
 * and rewrites the file. Failures of htslib calls are reported by throwing through fail.
 */
#include "hapwin_fixture_writer.hpp"

#include "common/hts_handles.hpp"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace hapld {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fixture writer: " + what); }

// The newline is dropped from each line and the writers add it back, so text without a final
// newline gains one. A final newline does not produce an extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Records per block: 0 leaves the blocks to htslib.
int block_records(const FixtureWriteOptions& options) { return options.block_per_record ? 1 : options.records_per_block; }

void write_vcf_gz(const std::string& text, const std::string& path, int per_block) {
    BgzfPtr out(bgzf_open(path.c_str(), "w"));
    if (!out) fail("cannot create " + path);
    bool ok = true;
    bool in_header = true;
    int records = 0;
    for (const std::string& line : split_lines(text)) {
        // The first line without a leading # ends the header. Flushing here, before that line is
        // written, closes the header's block so that no record shares it.
        if (per_block > 0 && in_header && line.rfind("#", 0) != 0) {
            ok &= bgzf_flush(out.get()) == 0;
            in_header = false;
        }
        const std::string with_end = line + "\n";
        ok &= bgzf_write(out.get(), with_end.data(), with_end.size()) == static_cast<ssize_t>(with_end.size());
        // With 10 records per block, the flush comes after records 10, 20 and so on; a shorter
        // last group is left for bgzf_close to write.
        if (per_block > 0 && !in_header && ++records % per_block == 0) ok &= bgzf_flush(out.get()) == 0;
    }
    // Closing writes the buffered data and the end-of-file block, so its result counts as much as
    // that of the writes. release() gives up ownership first, so that the handle is not closed
    // twice.
    ok &= bgzf_close(out.release()) == 0;
    if (!ok) fail("cannot write " + path);
}

void write_bcf(const std::string& text, const std::string& path, int per_block) {
    std::string header_text;
    std::vector<std::string> records;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("#", 0) == 0) header_text += line + "\n";
        else records.push_back(line);
    }
    HeaderPtr header(bcf_hdr_init("r"));
    if (!header || bcf_hdr_parse(header.get(), header_text.data()) != 0) fail("cannot parse header");
    HtsFilePtr out(hts_open(path.c_str(), "wb"));
    if (!out) fail("cannot create " + path);
    if (bcf_hdr_write(out.get(), header.get()) != 0) fail("cannot write header of " + path);
    // One record per block keeps the header with the first record: the header's block stays its own only when records share blocks.
    if (per_block > 1 && bgzf_flush(hts_get_bgzfp(out.get())) != 0) fail("cannot flush " + path);
    RecordPtr record(bcf_init());
    int written = 0;
    kstring_t s = KS_INITIALIZE;
    TextGuard s_guard(&s);
    for (const std::string& line : records) {
        // A line with a NUL byte cannot be a record, and htslib's parser is not safe on one.
        if (line.find('\0') != std::string::npos) continue;
        s.l = 0;
        kputs(line.c_str(), &s);
        // Lines that do not parse are skipped before written is incremented, so blocks are counted
        // in records that reach the file, not in lines of input.
        if (vcf_parse(&s, header.get(), record.get()) != 0) continue;
        if (bcf_write(out.get(), header.get(), record.get()) != 0) fail("cannot write record to " + path);
        if (per_block > 0 && ++written % per_block == 0 && bgzf_flush(hts_get_bgzfp(out.get())) != 0)
            fail("cannot flush " + path);
    }
    if (hts_close(out.release()) != 0) fail("cannot close " + path);
}

}  // namespace

// The two VCF forms carry different suffixes so that both can be made from one base without
// overwriting each other's data.
std::string fixture_path(const std::string& base, FixtureFormat format) {
    switch (format) {
    case FixtureFormat::vcf_tbi: return base + "_tbi.vcf.gz";
    case FixtureFormat::vcf_csi: return base + "_csi.vcf.gz";
    case FixtureFormat::bcf: return base + ".bcf";
    }
    return base;
}

void write_fixture(const std::string& vcf_text, const std::string& base, FixtureFormat format,
                   const FixtureWriteOptions& options) {
    const std::string path = fixture_path(base, format);
    switch (format) {
    case FixtureFormat::vcf_tbi:
        write_vcf_gz(vcf_text, path, block_records(options));
        // A min_shift of 0 selects the tabix format; the 14 used for the other forms selects CSI
        // with smallest bins of 2^14 = 16384 bases. Records have to be grouped by contig and
        // sorted by position, or the index build fails.
        if (tbx_index_build(path.c_str(), 0, &tbx_conf_vcf) != 0) fail("cannot build .tbi of " + path);
        break;
    case FixtureFormat::vcf_csi:
        write_vcf_gz(vcf_text, path, block_records(options));
        if (tbx_index_build(path.c_str(), 14, &tbx_conf_vcf) != 0) fail("cannot build .csi of " + path);
        break;
    case FixtureFormat::bcf:
        write_bcf(vcf_text, path, block_records(options));
        if (bcf_index_build3(path.c_str(), nullptr, 14, 0) != 0) fail("cannot build .csi of " + path);
        break;
    }
}

std::vector<BgzfBlock> bgzf_blocks_of(const std::string& bytes) {
    std::vector<BgzfBlock> blocks;
    // Each step needs a full 18-byte header, so a shorter remainder ends the walk. The size is at
    // least 1, which keeps the offset moving forward.
    for (size_t offset = 0; offset + 18 <= bytes.size();) {
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        // BGZF: gzip member with the block size - 1 in the BC extra field (bytes 16 and 17).
        if (head[0] != 31 || head[1] != 139 || head[12] != 'B' || head[13] != 'C') fail("not BGZF");
        // The size is stored low byte first: bytes 27 and 0 give 27 + 0 * 256 + 1 = 28, the length
        // of the empty end-of-file block.
        const long size = (head[16] | (head[17] << 8)) + 1;
        blocks.push_back({static_cast<long>(offset), size});
        offset += static_cast<size_t>(size);
    }
    return blocks;
}

std::vector<long> bgzf_block_offsets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::vector<long> offsets;
    for (const BgzfBlock& block : bgzf_blocks_of(bytes.str())) offsets.push_back(block.offset);
    return offsets;
}

void corrupt_bgzf_block(const std::string& path, long offset) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char head[18];
    file.seekg(offset);
    if (!file.read(reinterpret_cast<char*>(head), sizeof head)) fail("no block at offset in " + path);
    const long size = (head[16] | (head[17] << 8)) + 1;
    // The CRC32 of the uncompressed data sits 8 bytes before the end of the block.
    const long crc_at = offset + size - 8;
    // For a block of 250 bytes at offset 100 this is byte 342: four bytes of CRC32, then four of
    // uncompressed length. Only the CRC changes, so the block sizes still lead from one block to
    // the next.
    file.seekg(crc_at);
    char crc[4];
    file.read(crc, 4);
    // Inverting every bit guarantees a value that differs from the stored one, whatever it was. A
    // second call on the same block would restore it.
    for (char& c : crc) c = static_cast<char>(~c);
    // The read moved the file position past the CRC, and a file stream also needs a seek between
    // reading and writing.
    file.seekp(crc_at);
    file.write(crc, 4);
    if (!file) fail("cannot damage " + path);
}

namespace {

std::string bgzf_contents(const std::string& path) {
    BgzfPtr in(bgzf_open(path.c_str(), "r"));
    if (!in) fail("cannot open " + path);
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = bgzf_read(in.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    // The loop ends both at end of file (0) and on an error (negative), so got is tested
    // afterwards. The close stands first in the condition and therefore happens in either case.
    if (bgzf_close(in.release()) != 0 || got < 0) fail("cannot read " + path);
    return data;
}

// Uncompressed BCF: magic (5 bytes), the header text's length (4 bytes), the text, records.
size_t bcf_header_size(const std::string& data) {
    uint32_t text_length;
    if (data.size() < 9) fail("not BCF");
    // Copied with memcpy because offset 5 is not aligned for a uint32_t. A text length of 200 puts
    // the first record at byte 209.
    std::memcpy(&text_length, data.data() + 5, 4);
    return 9 + text_length;
}

}  // namespace

// The other text is first written as a complete BCF file under its own header, then its bytes
// after that header are joined to the unpacked data of path. Working on raw bytes avoids
// bcf_write, which compares a record with the header. The numeric contig and field ids in the
// added records are then read against the header of path.
void append_foreign_bcf_records(const std::string& path, const std::string& other_vcf_text) {
    const std::string other_path = path + ".foreign.bcf";
    write_bcf(other_vcf_text, other_path, 0);
    const std::string other = bgzf_contents(other_path);
    std::remove(other_path.c_str());
    std::string data = bgzf_contents(path);
    data.append(other, bcf_header_size(other), std::string::npos);
    // Opening for writing truncates the file, so its contents must already be in data. The rewrite
    // lets htslib choose the blocks, and an earlier layout of records per block is lost.
    BgzfPtr out(bgzf_open(path.c_str(), "w"));
    if (!out) fail("cannot create " + path);
    const bool written = bgzf_write(out.get(), data.data(), data.size()) == static_cast<ssize_t>(data.size());
    if (bgzf_close(out.release()) != 0 || !written) fail("cannot write " + path);
    if (bcf_index_build3(path.c_str(), nullptr, 14, 0) != 0) fail("cannot build .csi of " + path);
}

void write_empty_bam(const std::string& path) {
    static const char bam_header[] = "@SQ\tSN:chr1\tLN:1000000\n";
    SamHeaderPtr header(sam_hdr_parse(std::strlen(bam_header), bam_header));
    if (!header) fail("cannot make BAM header");
    HtsFilePtr out(sam_open(path.c_str(), "wb"));
    if (!out) fail("cannot create " + path);
    if (sam_hdr_write(out.get(), header.get()) != 0) fail("cannot write " + path);
    if (sam_close(out.release()) != 0) fail("cannot close " + path);
}

void write_bcf_with_short_header(const std::string& path) {
    static const char text[] = "##fileformat=VCFv4.2\n";
    // The length is little-endian: 0xe8 + 0x03 * 256 = 232 + 768 = 1000, while the text that
    // follows has 21 bytes. It is written through BGZF directly because bcf_hdr_write would fill
    // in the true length.
    const unsigned char start[] = {'B', 'C', 'F', 2, 2, 0xe8, 0x03, 0, 0};  // then 1000 bytes of header text
    BgzfPtr out(bgzf_open(path.c_str(), "w"));
    if (!out) fail("cannot create " + path);
    const bool ok = bgzf_write(out.get(), start, sizeof start) == sizeof start &&
                    bgzf_write(out.get(), text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    if (!ok || bgzf_close(out.release()) != 0) fail("cannot write " + path);
}

}  // namespace hapld
