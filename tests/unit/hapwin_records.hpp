// htslib headers and records made from VCF text, for tests that hand records to hapwin's
// functions directly.
#pragma once

#include "common/hts_handles.hpp"

#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace hapld {

// A header with a GT and a DP format field and the given samples.
inline HeaderPtr make_header(const std::vector<std::string>& samples) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (!samples.empty()) text += "\tFORMAT";
    for (const std::string& s : samples) text += "\t" + s;
    text += "\n";
    HeaderPtr header(bcf_hdr_init("r"));
    if (!header || bcf_hdr_parse(header.get(), text.data()) != 0) throw std::runtime_error("bad header");
    return header;
}

// One record from a VCF data line.
inline RecordPtr make_record(bcf_hdr_t* header, const std::string& line) {
    RecordPtr record(bcf_init());
    kstring_t text = KS_INITIALIZE;
    TextGuard guard(&text);
    kputs(line.c_str(), &text);
    if (vcf_parse(&text, header, record.get()) != 0) throw std::runtime_error("bad record: " + line);
    return record;
}

// A record at chr1:`pos` with the given ALT column and GT column per sample.
inline RecordPtr make_gt_record(bcf_hdr_t* header, int pos, const std::string& id, const std::string& alt,
                                const std::vector<std::string>& gts) {
    std::string line = "chr1\t" + std::to_string(pos) + "\t" + id + "\tA\t" + alt + "\t.\t.\t.\tGT";
    for (const std::string& gt : gts) line += "\t" + gt;
    return make_record(header, line);
}

}  // namespace hapld
