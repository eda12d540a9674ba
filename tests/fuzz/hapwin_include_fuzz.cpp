// hapwin's include list: the input, after a control byte, is the -n file; it is loaded and
// then filters the read of a fixed region, VCF.gz (byte 0 bit 7 clear) or BCF, whose IDs
// repeat, differ only in case or blanks, or are missing. Byte 0 also chooses the run (see
// run_choice); in target-variant mode the target rs3 is admitted whatever the list says.
#include "fuzz_support.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"

#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hapld {

namespace {

std::string fixture_body() {
    static constexpr const char* ids[] = {"rs1", "rs2", "rs3", "RS3", "rs3 ", ".", "rs4;rs5", "rs2", "rs10", "r"};
    std::string body;
    int position = 1000;
    for (const char* id : ids) {
        body += "chr1\t" + std::to_string(position++) + "\t" + id + "\tA\tG\t.\tPASS\t.\tGT";
        // Genotypes that differ from record to record, so that pairs get reported.
        for (int s = 0; s < 24; ++s) body += (s * 7 + position) % 3 == 0 ? "\t0/0" : (s + position) % 2 ? "\t0|1" : "\t1/1";
        body += "\n";
    }
    return body;
}

struct Fixtures {
    std::string vcf = scratch_path("fixed.vcf.gz");
    std::string bcf = scratch_path("fixed.bcf");
};

const Fixtures& fixtures() {
    static const Fixtures made = [] {
        Fixtures f;
        const std::string body = fixture_body();
        const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
        write_bgzf(f.vcf, fixed_vcf_header(), bytes, body.size());
        if (tbx_index_build(f.vcf.c_str(), 0, &tbx_conf_vcf) != 0) std::abort();
        // The BCF form: the same records, converted by htslib.
        HtsFilePtr in(hts_open(f.vcf.c_str(), "r"));
        HeaderPtr header(in ? bcf_hdr_read(in.get()) : nullptr);
        HtsFilePtr out(hts_open(f.bcf.c_str(), "wb"));
        if (!header || !out || bcf_hdr_write(out.get(), header.get()) != 0) std::abort();
        RecordPtr record(bcf_init());
        while (bcf_read(in.get(), header.get(), record.get()) == 0)
            if (bcf_write(out.get(), header.get(), record.get()) != 0) std::abort();
        if (hts_close(out.release()) != 0 || bcf_index_build(f.bcf.c_str(), 14) != 0) std::abort();
        return f;
    }();
    return made;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const Fixtures& f = fixtures();
    const std::string list_path = scratch_path("include.txt");
    write_file(list_path, data + 1, size - 1);
    IncludeList list;
    try {
        list = read_variants_file(list_path.c_str());
    } catch (const Failure&) {
        return 0;
    }
    run_region(run_choice(control), control & 0x80 ? f.bcf.c_str() : f.vcf.c_str(), "chr1", &list);
    return 0;
}
