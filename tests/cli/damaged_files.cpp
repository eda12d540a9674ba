/*
 * Builds a small indexed VCF or BCF file and makes copies of it with one chosen fault in the
 * compressed container. write_intact turns the generated dataset into a file and its index, and
 * has to run first, since write_damaged reads that file back. damaged_bytes does the work in
 * between on a string in memory: it splits the bytes into blocks, picks its targets by position
 * and returns the altered bytes. The index is copied unaltered, so it still describes the intact
 * layout.
 */
#include "damaged_files.hpp"

#include "run_program.hpp"

#include <filesystem>
#include <stdexcept>

namespace hapld {

namespace {

// The empty block that ends a BGZF file.
const std::string& eof_block() {
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first four bytes.
    static const std::string block("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00"
                                   "\x00\x00\x00\x00\x00\x00\x00\x00",
                                   28);
    return block;
}

// Changes bytes inside the deflate data of the block (after its 18-byte header, before its
// 8-byte CRC and size): at its start, so that inflating fails at once (an invalid block
// type), or further in, so that it inflates to an error or to bytes of the wrong CRC.
void garble_deflate(std::string& bytes, const BgzfBlock& block, bool at_start) {
    const long data = block.size - 18 - 8;
    // With at least 16 bytes the 8-byte overwrite stays inside the data and the three offsets
    // below differ: 16 gives 5, 8 and 10. Equal offsets would undo each other under XOR.
    if (data < 16) throw std::runtime_error("block too small to damage");
    const size_t first = static_cast<size_t>(block.offset + 18);
    if (at_start) {
        bytes.replace(first, 8, 8, '\xff');
        return;
    }
    for (long at : {data / 3, data / 2, 2 * data / 3}) bytes[first + static_cast<size_t>(at)] ^= 0x55;
}

// The header of the cut block still states the full size. A block of 1000 bytes keeps 500, and
// with the 28 bytes appended only 528 follow where 1000 are promised.
std::string cut_within(const std::string& bytes, const BgzfBlock& block) {
    return bytes.substr(0, static_cast<size_t>(block.offset + block.size / 2)) + eof_block();
}

}  // namespace

const char* damage_name(Damage damage) {
    switch (damage) {
    case Damage::cut_in_third_block: return "cut_in_third_block";
    case Damage::retagged_block: return "retagged_block";
    case Damage::overwritten_header: return "overwritten_header";
    case Damage::deflate_in_three_blocks: return "deflate_in_three_blocks";
    case Damage::deflate_in_two_blocks: return "deflate_in_two_blocks";
    case Damage::header_block: return "header_block";
    case Damage::cut_in_last_block: return "cut_in_last_block";
    case Damage::trailing_garbage: return "trailing_garbage";
    case Damage::cut_at_boundary: return "cut_at_boundary";
    case Damage::dropped_block: return "dropped_block";
    }
    return "?";
}

std::string damaged_bytes(const std::string& bytes, Damage damage) {
    const std::vector<BgzfBlock> blocks = bgzf_blocks_of(bytes);
    // Block 0 is the header, the last one the end-of-file block.
    const size_t data_blocks = blocks.size() - 2;
    // Twelve data blocks keep the chosen targets apart: the quarter points are then blocks 3, 6
    // and 9. With 50 they are 12, 25 and 37.
    if (data_blocks < 12 || blocks.back().size != 28) throw std::runtime_error("too few blocks to damage");
    const BgzfBlock& middle = blocks[data_blocks / 2];
    std::string out = bytes;
    switch (damage) {
    case Damage::cut_in_third_block: return cut_within(bytes, blocks[3]);
    // The tag follows the 10-byte gzip header and the 2-byte extra-field length, hence offset 12.
    case Damage::retagged_block: out[static_cast<size_t>(middle.offset + 12)] = 'C'; return out;
    // Replacing 18 bytes by 18 keeps the later blocks at the offsets the index holds.
    case Damage::overwritten_header: out.replace(static_cast<size_t>(middle.offset), 18, 18, 'X'); return out;
    case Damage::deflate_in_three_blocks:
        garble_deflate(out, blocks[data_blocks / 4], false);
        garble_deflate(out, blocks[data_blocks / 2], true);
        garble_deflate(out, blocks[3 * data_blocks / 4], false);
        return out;
    case Damage::deflate_in_two_blocks:
        for (size_t k : {data_blocks / 3, 2 * data_blocks / 3}) garble_deflate(out, blocks[k], true);
        return out;
    case Damage::header_block: garble_deflate(out, blocks[0], false); return out;
    case Damage::cut_in_last_block: return cut_within(bytes, blocks[data_blocks]);
    case Damage::trailing_garbage: {
        Lcg lcg{99};
        for (int k = 0; k < 5000; ++k) out += static_cast<char>(lcg.next());
        return out;
    }
    // The blocks that remain are whole, so only the index still points to the lost ones.
    case Damage::cut_at_boundary: return bytes.substr(0, static_cast<size_t>(middle.offset)) + eof_block();
    // Later blocks move down by the size of the dropped one, so index offsets beyond it no longer
    // match.
    case Damage::dropped_block: return out.erase(static_cast<size_t>(middle.offset), static_cast<size_t>(middle.size));
    }
    throw std::runtime_error("unknown damage");
}

Dataset damage_dataset() {
    Dataset d;
    d.samples = sample_names(50);
    d.contigs = {{"chr1", 10000000}};
    Lcg lcg{2024};
    int64_t pos = 1000;
    for (int k = 0; k < 800; ++k) {
        d.variants.push_back(linked_snp(50, pos, numbered("v", k), 70000 + static_cast<uint32_t>(k)));
        // The remainder is 0 to 200, so even 799 steps of 350 end at 280650, well within the
        // contig.
        pos += 150 + lcg.next() % 201;
    }
    return d;
}

std::string write_intact(const std::string& dir, FixtureFormat format) {
    const std::string base = dir + "/intact";
    write_fixture(vcf_text(damage_dataset()), base, format, {.records_per_block = damage_records_per_block});
    // fixture_path names the VCF form after its index; these files go by their plain names.
    const std::string path = dir + (format == FixtureFormat::bcf ? "/intact.bcf" : "/intact.vcf.gz");
    const std::string index = format == FixtureFormat::bcf ? ".csi" : ".tbi";
    // Data and index move together, because write_damaged looks for the index under the data
    // file's name plus its suffix.
    if (fixture_path(base, format) != path) {
        std::filesystem::rename(fixture_path(base, format), path);
        std::filesystem::rename(fixture_path(base, format) + index, path + index);
    }
    return path;
}

std::string write_damaged(const std::string& dir, const std::string& intact, Damage damage) {
    // The format is told by the file name alone; the length test keeps the subtraction from
    // wrapping on short names.
    const bool bcf = intact.size() > 4 && intact.compare(intact.size() - 4, 4, ".bcf") == 0;
    const std::string path = dir + "/" + damage_name(damage) + (bcf ? ".bcf" : ".vcf.gz");
    const std::string index = bcf ? ".csi" : ".tbi";
    write_file(path, damaged_bytes(read_file(intact), damage));
    std::filesystem::copy_file(intact + index, path + index, std::filesystem::copy_options::overwrite_existing);
    return path;
}

}  // namespace hapld
