// hapwin's threaded intake on a damaged BGZF container: a fixed valid VCF.gz or BCF of some
// thirty blocks (written once, its index made from the valid file) whose bytes after the
// header's block the input overwrites, cuts or extends; then the region chr1 read on 2 to 4
// threads as hapwin --threads reads it. A hang is a finding (scripts/fuzz.sh sets -timeout).
// Byte 0: bits 0-1 the thread count (2, 3, 4, 4), bit 2 BCF, bits 3-4 the operation; byte 1
// chooses the run (see run_choice); bytes 2-3 the offset into the data blocks (little-endian,
// modulo their length); the rest is the bytes written there, or put in place of what follows
// (then, by the operation, an end-of-file block), or appended to the file.
#include "fuzz_support.hpp"

#include "common/hts_handles.hpp"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace hapld {

namespace {

constexpr int records = 240;
constexpr int records_per_block = 8;

std::string read_bytes(const std::string& path) {
    const FilePtr in(std::fopen(path.c_str(), "rb"));
    if (!in) std::abort();
    std::string data;
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) data.append(chunk, got);
    return data;
}

std::string record_line(int k) {
    std::string line = "chr1\t" + std::to_string(1000 + k) + "\trs" + std::to_string(k) + "\tA\tG\t.\tPASS\t.\tGT";
    // Genotypes that change slowly along the records, so that many pairs are reported.
    for (int s = 0; s < 24; ++s) {
        const int phase = (s * 5 + k / 7) % 6;
        line += phase < 2 ? "\t0/0" : phase < 4 ? "\t0|1" : "\t1/1";
    }
    return line + "\n";
}

// A valid file: bytes, where the data blocks begin, and its index's bytes.
struct Container {
    std::string bytes;
    size_t data_start = 0;
    std::string index;
    const char* index_suffix;
};

Container vcf_container() {
    const std::string path = scratch_path("valid.vcf.gz");
    BgzfPtr out(bgzf_open(path.c_str(), "w"));
    const std::string& header = fixed_vcf_header();
    bool ok = out && bgzf_write(out.get(), header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
              bgzf_flush(out.get()) == 0;
    for (int k = 0; ok && k < records; ++k) {
        const std::string line = record_line(k);
        ok = bgzf_write(out.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (ok && (k + 1) % records_per_block == 0) ok = bgzf_flush(out.get()) == 0;
    }
    if (!ok || bgzf_close(out.release()) != 0 || tbx_index_build(path.c_str(), 0, &tbx_conf_vcf) != 0) std::abort();
    Container c{read_bytes(path), 0, read_bytes(path + ".tbi"), ".tbi"};
    // The header's block: its size from BSIZE, bytes 16 and 17.
    c.data_start = (static_cast<uint8_t>(c.bytes[16]) | static_cast<uint8_t>(c.bytes[17]) << 8) + 1u;
    return c;
}

Container bcf_container(const std::string& vcf_path) {
    const std::string path = scratch_path("valid.bcf");
    HtsFilePtr in(hts_open(vcf_path.c_str(), "r"));
    HeaderPtr header(in ? bcf_hdr_read(in.get()) : nullptr);
    HtsFilePtr out(hts_open(path.c_str(), "wb"));
    if (!header || !out || bcf_hdr_write(out.get(), header.get()) != 0) std::abort();
    // The header alone in the first block, as in the VCF form.
    if (bgzf_flush(hts_get_bgzfp(out.get())) != 0) std::abort();
    RecordPtr record(bcf_init());
    for (int k = 0; bcf_read(in.get(), header.get(), record.get()) == 0; ++k) {
        if (bcf_write(out.get(), header.get(), record.get()) != 0) std::abort();
        if ((k + 1) % records_per_block == 0 && bgzf_flush(hts_get_bgzfp(out.get())) != 0) std::abort();
    }
    if (hts_close(out.release()) != 0 || bcf_index_build(path.c_str(), 14) != 0) std::abort();
    Container c{read_bytes(path), 0, read_bytes(path + ".csi"), ".csi"};
    c.data_start = (static_cast<uint8_t>(c.bytes[16]) | static_cast<uint8_t>(c.bytes[17]) << 8) + 1u;
    return c;
}

const Container& container(bool bcf) {
    static const Container vcf = vcf_container();
    static const Container bcf_form = bcf_container(scratch_path("valid.vcf.gz"));
    return bcf ? bcf_form : vcf;
}

// The empty block that ends a BGZF file: a cut followed by one passes the check for a file
// cut short, so that the damage is met while reading.
const std::string eof_block("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00"
                            "\x00\x00\x00\x00\x00\x00\x00\x00",
                            28);

enum Operation { overwrite = 0, cut_then_append = 1, append = 2, cut_then_end_block = 3 };

std::string mutated(const Container& c, Operation operation, size_t offset, const uint8_t* bytes, size_t size) {
    std::string out = c.bytes;
    const std::string given(reinterpret_cast<const char*>(bytes), size);
    switch (operation) {
    case overwrite: return out.replace(offset, std::min(size, out.size() - offset), given);
    case cut_then_append: return out.substr(0, offset) + given;
    case append: return out + given;
    case cut_then_end_block: return out.substr(0, offset) + given + eof_block;
    }
    return out;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int threads = 2 + (data[0] & 3) % 3;
    const bool bcf = data[0] & 4;
    const auto operation = static_cast<Operation>((data[0] >> 3) & 3);
    const Container& c = container(bcf);
    const size_t body = c.bytes.size() - c.data_start;
    const size_t offset = c.data_start + (data[2] | data[3] << 8) % (body + 1);
    const std::string path = scratch_path(bcf ? "input.bcf" : "input.vcf.gz");
    const std::string bytes = mutated(c, operation, offset, data + 4, size - 4);
    write_file(path, bytes.data(), bytes.size());
    // The valid file's index, written after the data so that htslib does not find it older.
    write_file(path + c.index_suffix, c.index.data(), c.index.size());
    run_region_on_threads(run_choice(data[1]), path.c_str(), "chr1", threads);
    return 0;
}
