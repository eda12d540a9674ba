#include "hapwin_cli_fixtures.hpp"

#include "run_program.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

namespace hapld {

namespace {

// Sample count of the datasets that set no count of their own; wide_gt writes to indices 4 and 9,
// so it must stay above 9.
constexpr int panel = 30;

// Replaces the calls and keeps position, ID and alleles; pass one call per sample, in header
// order.
Variant with_gts(Variant v, std::vector<std::string> gts) {
    v.gts = std::move(gts);
    return v;
}

std::vector<std::string> repeated(int n, const std::string& gt) { return std::vector<std::string>(n, gt); }

// Neighbours lie 100, 101 and 100 apart, so a window of 100 matches the first and last gap exactly
// and falls one short of the middle one.
Dataset edges() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 1000, "a", 1), linked_snp(panel, 1100, "b", 2), linked_snp(panel, 1201, "c", 3),
                  linked_snp(panel, 1301, "d", 4)};
    return d;
}

// Shared positions in two places: q and r at 20 have s after them, while y and z at 200 end both
// their sequence and the file.
Dataset ties() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 10, "p", 5),          linked_snp(panel, 20, "q", 6),
                  linked_snp(panel, 20, "r", 7),          linked_snp(panel, 30, "s", 8),
                  linked_snp(panel, 100, "x", 9, "chr2"), linked_snp(panel, 200, "y", 10, "chr2"),
                  linked_snp(panel, 200, "z", 11, "chr2")};
    return d;
}

// Two records named T: the second is out of reach of the first unless the window is 0.
Dataset twins() {
    Dataset d;
    d.samples = sample_names(panel);
    Variant first = linked_snp(panel, 100, "T", 16);
    Variant second = linked_snp(panel, 1000, "T", 17);
    d.variants = {first, linked_snp(panel, 150, "u", 18), second, linked_snp(panel, 1050, "v", 19)};
    return d;
}

// By POS the insertion is 100 from both m and n. Counted one past its POS, at 501, it is 101 from
// m and 99 from n, so a window of 100 shows which position is used. The SNP at 500 on chr2 stays
// exactly 100 from m2.
Dataset position_rule() {
    Dataset d;
    d.samples = sample_names(panel);
    Variant ins = linked_snp(panel, 500, "ins", 12);
    ins.alt = "AT";
    d.variants = {linked_snp(panel, 400, "m", 11), ins, linked_snp(panel, 600, "n", 13),
                  linked_snp(panel, 400, "m2", 15, "chr2"), linked_snp(panel, 500, "snp", 14, "chr2")};
    return d;
}

// Every GT form next to linked loci; rejected records sit between two linked loci, so that
// with a window of 0 the two are paired only when the record in between is rejected.
Dataset gt_table() {
    constexpr int n = 40;
    Dataset d;
    d.samples = sample_names(n);
    const std::vector<std::string> forms = {"0/1", "1/0", "0|1", "1|0", "1/1", "1|1", "0/0", "0|0",
                                            "0/.", "./.", "0",   "1",   "0/2", "1/2", "2/2", "./1"};
    std::vector<std::string> mix_gts = forms;
    const std::vector<std::string> rest = linked_genotypes(n, 21);
    mix_gts.insert(mix_gts.end(), rest.begin() + forms.size(), rest.end());
    Variant mix = with_gts(linked_snp(n, 200, "mix", 21), mix_gts);
    mix.alt = "G,T";

    std::vector<std::string> ref_only = repeated(n, "0/0");
    ref_only[3] = "0|0";
    ref_only[7] = "./.";
    std::vector<std::string> haploid = repeated(n, "0");
    for (int s = 0; s < n; s += 3) haploid[s].assign(1, '1');  // not = "1": GCC 12 warns falsely there
    std::vector<std::string> triploid = linked_genotypes(n, 23);
    triploid[0] = "0/1/1";
    std::vector<std::string> second_only = repeated(n, "0/0");
    second_only[1] = "0/2";
    second_only[2] = "2/2";
    std::vector<std::string> none_recorded = repeated(n, "0/2");
    none_recorded[0] = "1/2";
    none_recorded[1] = "2/2";
    none_recorded[2] = "./.";

    Variant only_second = with_gts(linked_snp(n, 1000, "onlysecond", 0), second_only);
    only_second.alt = "G,T";
    Variant empty = with_gts(linked_snp(n, 1100, "empty", 0), none_recorded);
    empty.alt = "G,T";
    Variant no_gt;
    no_gt.raw = "chr1\t850\tnogt\tA\tG\t.\t.\t.\tDP";
    for (int s = 0; s < n; ++s) no_gt.raw += "\t7";

    d.variants = {linked_snp(n, 100, "ref", 20),
                  mix,
                  with_gts(linked_snp(n, 300, "allref", 0), ref_only),
                  linked_snp(n, 400, "b1", 24),
                  with_gts(linked_snp(n, 500, "haploid", 0), haploid),
                  linked_snp(n, 600, "b2", 25),
                  with_gts(linked_snp(n, 700, "triploid", 0), triploid),
                  linked_snp(n, 800, "b3", 26),
                  no_gt,
                  linked_snp(n, 900, "b4", 27),
                  only_second,
                  empty,
                  linked_snp(n, 1200, "b5", 28)};
    return d;
}

// Alternate alleles of `rare` only in samples that the selection drops.
Dataset samples() {
    constexpr int n = 40;
    Dataset d;
    d.samples = sample_names(n);
    std::vector<std::string> rare = repeated(n, "0/0");
    // Indices 2, 5, 8 and so on are S3, S6, S9, the multiples of 3 that kept_samples() leaves out.
    // Even indices become 0/1 and odd ones 1/1, so S3 is heterozygous and S6 homozygous.
    for (int s = 2; s < n; s += 3) rare[s] = s % 2 ? "1/1" : "0/1";
    d.variants = {linked_snp(n, 100, "l1", 31), linked_snp(n, 200, "l2", 32),
                  with_gts(linked_snp(n, 250, "rare", 0), rare), linked_snp(n, 300, "l3", 33)};
    return d;
}

// The IDs go with include.txt in aux_dir(), which names all of them but i2; the last ID is 150
// letters long to match the long line there.
Dataset include() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 100, "i1", 41), linked_snp(panel, 200, "i2", 42),
                  linked_snp(panel, 300, "i3", 43), linked_snp(panel, 400, "i4", 44),
                  linked_snp(panel, 500, "i5", 45), linked_snp(panel, 600, std::string(150, 'L'), 46)};
    return d;
}

// On each sequence two loci at 100 are followed by a record at 150 that can drop out: X when
// include_ab.txt keeps only A and B, R2 because it has no alternate allele.
Dataset final_position() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 100, "A", 51),          linked_snp(panel, 100, "B", 52),
                  linked_snp(panel, 150, "X", 53),          linked_snp(panel, 100, "A2", 54, "chr2"),
                  linked_snp(panel, 100, "B2", 55, "chr2"), with_gts(linked_snp(panel, 150, "R2", 0, "chr2"), repeated(panel, "0/0"))};
    return d;
}

// Position 500 occurs on both sequences, and the step from m2 to n1 goes back from 500 to 300, so
// positions alone neither identify nor order these records.
Dataset multi() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 100, "m1", 61), linked_snp(panel, 500, "m2", 62),
                  linked_snp(panel, 300, "n1", 63, "chr2"), linked_snp(panel, 500, "n2", 64, "chr2")};
    return d;
}

// A one-record companion to multi with the same samples; k1 at 200 falls between m1 and m2.
Dataset multi_b() {
    Dataset d;
    d.samples = sample_names(panel);
    d.variants = {linked_snp(panel, 200, "k1", 65)};
    return d;
}

// multi_b's genotypes under other names: paired by column, its lines are multi_b's.
Dataset multi_b_renamed() {
    Dataset d = multi_b();
    for (std::string& name : d.samples) name[0] = 'T';
    return d;
}

// samples' genotypes with the samples kept_samples leaves out renamed: the two files list
// different samples, but the same ones once -l has chosen.
Dataset samples_renamed() {
    Dataset d = samples();
    for (int i = 3; i <= static_cast<int>(d.samples.size()); i += 3) d.samples[static_cast<size_t>(i - 1)] = numbered("R", i);
    return d;
}

// Too few samples for any pair to count 40 haplotypes.
Dataset five_samples() {
    Dataset d;
    d.samples = sample_names(5);
    d.variants = {linked_snp(5, 100, "f1", 121), linked_snp(5, 200, "f2", 122), linked_snp(5, 300, "f3", 123)};
    return d;
}

// Positions at the top of the 32-bit range: only a CSI index holds them. The indel's hapwin
// position, one past its VCF position, no longer fits in 32 bits.
Dataset large() {
    Dataset d;
    d.samples = sample_names(panel);
    // The declared length must exceed 2147483648, the indel's position plus one, so that this
    // position still lies inside the sequence.
    d.contigs = {{"chrL", 3000000000LL}};
    Variant indel = linked_snp(panel, 2147483647LL, "c", 73, "chrL");
    indel.alt = "AT";
    d.variants = {linked_snp(panel, 2147483600LL, "a", 71, "chrL"), linked_snp(panel, 2147483647LL, "b", 72, "chrL"),
                  indel};
    return d;
}

// 300 loci from 1010 to 4000, a span of 2990, so a window of 3000 holds them all at once and gives
// 300 * 299 / 2 = 44850 pairs.
Dataset growth() {
    Dataset d;
    d.samples = sample_names(panel);
    for (int k = 1; k <= 300; ++k) d.variants.push_back(linked_snp(panel, 1000 + 10 * k, numbered("g", k), 100 + k));
    return d;
}

// The steps that damage or cut this data count blocks from the end of the file, so adding or
// removing a record changes which one they hit.
Dataset corrupt() {
    Dataset d;
    d.samples = sample_names(panel);
    const int64_t positions[] = {100, 200, 210, 300, 310, 400};
    for (int k = 0; k < 6; ++k) d.variants.push_back(linked_snp(panel, positions[k], numbered("c", k + 1), 80 + k));
    return d;
}

// The malformed line comes second, so there are good loci both before and after it.
Dataset bad_line() {
    Dataset d;
    d.samples = sample_names(panel);
    Variant bad;
    bad.raw = "chr1\t150\tbad\tA\tG\t.\t.\t.\tGT\t0/1\t0/1";  // far fewer columns than samples
    d.variants = {linked_snp(panel, 100, "l1", 91), bad, linked_snp(panel, 200, "l2", 92),
                  linked_snp(panel, 300, "l3", 93)};
    return d;
}

// Lines with a NUL byte, each of which would make a locus without it, between linked loci:
// after POS (with and in place of its tab), in ID, FILTER, ALT, INFO, FORMAT and a genotype.
Dataset nul_bytes() {
    Dataset d;
    d.samples = sample_names(panel);
    // Columns count from 0, so POS is 1, ID is 2 and the first sample is 9; column 12 is the
    // fourth sample. The offset counts characters within the column.
    const auto with_nul_at = [](Variant v, size_t column, size_t offset, bool in_place_of_tab = false) {
        std::string line = variant_line(v);
        size_t at = 0;
        for (size_t tab = 0; tab < column; ++tab) at = line.find('\t', at) + 1;
        line.insert(at + offset, 1, '\0');
        // After the insertion the old tab sits one further on. For POS 115 with offset 3 the NUL
        // follows the digits and the tab after it goes, which joins POS and ID into one column.
        if (in_place_of_tab) line.erase(at + offset + 1, 1);
        v.raw = line;
        return v;
    };
    d.variants = {linked_snp(panel, 100, "l1", 91),
                  with_nul_at(linked_snp(panel, 110, "after_pos", 94), 1, 3),
                  with_nul_at(linked_snp(panel, 115, "joined_pos", 102), 1, 3, true),
                  with_nul_at(linked_snp(panel, 120, "in_id", 95), 2, 2),
                  with_nul_at(linked_snp(panel, 130, "in_filter", 96), 6, 0),
                  with_nul_at(linked_snp(panel, 140, "in_gt", 97), 12, 1),
                  with_nul_at(linked_snp(panel, 150, "id_start", 98), 2, 0),
                  with_nul_at(linked_snp(panel, 152, "in_alt", 99), 4, 0),
                  with_nul_at(linked_snp(panel, 154, "in_info", 100), 7, 0),
                  with_nul_at(linked_snp(panel, 156, "in_format", 101), 8, 1),
                  linked_snp(panel, 200, "l2", 92),
                  linked_snp(panel, 300, "l3", 93)};
    return d;
}

// GT stored in 16 and 32 bits: alleles up to 64 and up to 16400 among linked calls.
Dataset wide_gt() {
    Dataset d;
    d.samples = sample_names(panel);
    // BCF stores allele k as (k + 1) * 2, plus 1 if phased. Allele 64 gives 130, over the 8-bit
    // limit of 127, and allele 16400 gives 32802, over the 16-bit limit of 32767.
    const auto with_alleles = [](Variant v, int alleles) {
        v.alt = "G";
        // Starts at 2 because G is already there, so the highest allele number that the calls
        // below use is also the last one declared.
        for (int k = 2; k <= alleles; ++k) v.alt += ",G";
        // Built by appending: GCC 12 warns falsely on string concatenation here.
        std::string last = std::to_string(alleles);
        v.gts[4] = std::string("0/").append(last);
        v.gts[9] = std::to_string(alleles - 1).append("|").append(last);
        return v;
    };
    d.variants = {linked_snp(panel, 100, "w1", 101), with_alleles(linked_snp(panel, 200, "w16", 102), 64),
                  with_alleles(linked_snp(panel, 300, "w32", 103), 16400), linked_snp(panel, 400, "w2", 104)};
    return d;
}

// A triploid call in a sample that the selection drops (S3), the rest diploid.
Dataset triploid_dropped() {
    Dataset d = samples();
    Variant t = linked_snp(40, 220, "tri", 34);
    t.gts[2] = "0/1/1";
    // Index 2 puts position 220 between l2 at 200 and rare at 250, which keeps the records sorted
    // for indexing.
    d.variants.insert(d.variants.begin() + 2, t);
    return d;
}

// GT declared an integer: htslib takes none of its calls.
Dataset gt_integer() {
    Dataset d = edges();
    d.gt_type = "Integer";
    return d;
}

// r² near 0. x and y share no heterozygous sample, and their haplotype counts are exactly
// independent (6 of 40 reference at both, with 8 and 30 at each): D is 0 at every phase, but
// 6/40 - 0.2 * 0.75 comes out as some -3e-17, an r² of some 3e-32. Every call of `fixed` is
// 1/1, so its r² with either is exactly 0.
Dataset tiny_r2() {
    Dataset d;
    d.samples = sample_names(20);
    // 3 samples of haplotypes ref-ref, 1 ref-alt, 12 alt-ref and 4 alt-alt, each homozygous.
    const auto calls = [](const char* rr, const char* ra, const char* ar, const char* aa) {
        std::vector<std::string> gts = repeated(3, rr);
        for (const auto& [count, gt] : {std::pair{1, ra}, {12, ar}, {4, aa}}) gts.insert(gts.end(), count, gt);
        return gts;
    };
    d.variants = {with_gts(linked_snp(20, 100, "x", 0), calls("0/0", "0/0", "1/1", "1/1")),
                  with_gts(linked_snp(20, 200, "y", 0), calls("0/0", "1/1", "0/0", "1/1")),
                  with_gts(linked_snp(20, 300, "fixed", 0), repeated(20, "1/1"))};
    return d;
}

// A header of a million samples, which takes some 200 MB to hold, and two linked loci.
Dataset million_samples() {
    constexpr int n = 1000000;
    Dataset d;
    d.samples = sample_names(n);
    d.variants = {linked_snp(n, 100, "m1", 111), linked_snp(n, 200, "m2", 112)};
    return d;
}

// The defaults let a table entry give only its function, which does not run until the dataset is
// first asked for.
struct FixtureSpec {
    std::function<Dataset()> make;
    std::vector<FixtureFormat> formats = all_formats;
    FixtureWriteOptions options = {};
    // Runs once on the finished file, after its index is written, so the index still describes the
    // file as it was before the change.
    std::function<void(const std::string& path, FixtureFormat format)> after = {};
};

void damage_fifth_record(const std::string& path, FixtureFormat) {
    // Blocks: header, the six records, the end-of-file block; the fifth record is third from last.
    const std::vector<long> blocks = bgzf_block_offsets(path);
    // With 8 blocks this is index 5: the header is 0 and the records are 1 to 6. Counting from the
    // end still finds the record if the header takes more than one block.
    corrupt_bgzf_block(path, blocks.at(blocks.size() - 3));
}

// Cut at the start of the end-of-file block, as an interrupted writer leaves a file.
void cut_at_last_block(const std::string& path, FixtureFormat) {
    const std::vector<long> blocks = bgzf_block_offsets(path);
    // The last offset is where the end-of-file block begins, so all six records stay whole and
    // only the end marker is lost.
    if (truncate(path.c_str(), blocks.back()) != 0) throw std::runtime_error("cannot cut " + path);
}

// Cut inside the block of the last record.
void cut_inside_block(const std::string& path, FixtureFormat) {
    const std::vector<long> blocks = bgzf_block_offsets(path);
    // The second block from the end holds the sixth record. Keeping 20 bytes leaves its 18-byte
    // BGZF header and two bytes of data, while the five records before it stay whole.
    if (truncate(path.c_str(), blocks.at(blocks.size() - 2) + 20) != 0) throw std::runtime_error("cannot cut " + path);
}

// A last record of 8 samples in a file of 40: a BCF record its header does not describe.
void append_short_record(const std::string& path, FixtureFormat) {
    Dataset other;
    other.samples = sample_names(8);
    // Position 400 comes after l3 at 300, so the file stays sorted and the sample count is what is
    // wrong with the record.
    other.variants = {linked_snp(8, 400, "short", 35)};
    append_foreign_bcf_records(path, vcf_text(other));
}

void remove_index(const std::string& path, FixtureFormat format) {
    const std::string index = path + (format == FixtureFormat::vcf_tbi ? ".tbi" : ".csi");
    // A missing index is an error here, because otherwise a wrong suffix would leave the real
    // index in place and the case would test nothing.
    if (std::remove(index.c_str()) != 0) throw std::runtime_error("cannot remove " + index);
}

const std::map<std::string, FixtureSpec>& specs() {
    static const std::map<std::string, FixtureSpec> all = {
        {"edges", {edges}},
        {"ties", {ties}},
        {"twins", {twins}},
        {"position_rule", {position_rule}},
        {"gt_table", {gt_table}},
        {"samples", {samples}},
        {"include", {include}},
        {"final_position", {final_position}},
        {"multi", {multi}},
        {"multi_b", {multi_b}},
        {"multi_b_renamed", {multi_b_renamed}},
        {"samples_renamed", {samples_renamed}},
        {"five_samples", {five_samples}},
        {"large", {large, {FixtureFormat::vcf_csi, FixtureFormat::bcf}}},
        {"growth", {growth}},
        {"corrupt", {corrupt, all_formats, {true}, damage_fifth_record}},
        {"bad_line", {bad_line}},
        {"no_index", {edges, all_formats, {}, remove_index}},
        {"cut_at_block", {corrupt, all_formats, {true}, cut_at_last_block}},
        {"cut_inside_block", {corrupt, all_formats, {true}, cut_inside_block}},
        {"nul_bytes", {nul_bytes, {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi}}},
        {"wide_gt", {wide_gt}},
        {"triploid_dropped", {triploid_dropped}},
        {"gt_integer", {gt_integer}},
        {"short_bcf_record", {samples, {FixtureFormat::bcf}, {}, append_short_record}},
        {"tiny_r2", {tiny_r2}},
        {"million_samples", {million_samples, {FixtureFormat::vcf_tbi, FixtureFormat::bcf}}},
    };
    return all;
}

const std::string& fixture_dir() {
    static const std::string dir = make_temp_dir();
    return dir;
}

// Binding creates the file system entry, which outlives the descriptor, so the path remains a
// socket that nothing listens on.
void make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array, because the copy below also takes its terminating
    // NUL.
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("cannot make socket " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The result is kept so that the descriptor is closed before a failure is thrown.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (!bound) throw std::runtime_error("cannot bind socket " + path);
}

}  // namespace

const Dataset& dataset(const std::string& name) {
    // References into a std::map survive later insertions, so the returned datasets stay valid
    // while others are added.
    static std::map<std::string, Dataset> made;
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, specs().at(name).make()).first;
    return it->second;
}

const std::vector<FixtureFormat>& dataset_formats(const std::string& name) { return specs().at(name).formats; }

std::string fixture_file(const std::string& name, FixtureFormat format) {
    static std::map<std::pair<std::string, FixtureFormat>, std::string> written;
    const auto key = std::make_pair(name, format);
    if (auto it = written.find(key); it != written.end()) return it->second;
    const FixtureSpec& setup = specs().at(name);
    const std::string base = fixture_dir() + "/" + name;
    write_fixture(vcf_text(dataset(name)), base, format, setup.options);
    const std::string path = fixture_path(base, format);
    // The path is recorded only after this step succeeds; if it throws, the next call writes the
    // file afresh instead of returning a half-prepared one.
    if (setup.after) setup.after(path, format);
    written.emplace(key, path);
    return path;
}

const std::vector<std::string>& kept_samples() {
    // Every sample whose number is not a multiple of 3, listed out of header order.
    static const std::vector<std::string> kept = [] {
        std::vector<std::string> names;
        // Gives S40, S38, S37 down to S2, S1, 27 names in all. The start of 40 is the sample count
        // of the samples dataset and must follow it.
        for (int i = 40; i >= 1; --i)
            if (i % 3 != 0) names.push_back(numbered("S", i));
        return names;
    }();
    return kept;
}

const std::string& aux_dir() {
    static const std::string dir = [] {
        const std::string d = make_temp_dir();
        write_file(d + "/include.txt", "i1\r\n\ni4\ni3 \n\r\n" + std::string(150, 'L') + "\ni5");
        write_file(d + "/include_ab.txt", "A\nB\n");
        std::string listed;
        for (const std::string& s : kept_samples()) listed += s + "\n";
        write_file(d + "/samples.txt", listed);
        write_file(d + "/samples_absent.txt", "NOPE\nNADA\n");
        write_file(d + "/include_nul.txt",
                   "l1\nl2\nl3\nafter_pos\njoined_pos\nin_id\nin_filter\nin_gt\nid_start\nin_alt\nin_info\nin_format\n");
        write_empty_bam(d + "/reads.bam");
        write_file(d + "/no_sample_line.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n");
        write_bcf_with_short_header(d + "/short_header.bcf");
        make_socket(d + "/socket");
        return d;
    }();
    return dir;
}

}  // namespace hapld
