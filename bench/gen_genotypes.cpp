// Synthetic genotypes with realistic linkage structure, written as VCF.gz (+.tbi), BCF (+.csi)
// and as a hapflow record stream, all holding the same calls.
//
// Each sample haplotype is a mosaic of a few dozen founder haplotypes: it copies one founder and
// switches to another at exponentially spaced recombination points, so LD between two sites decays
// with their distance. Founder alleles come from mutations on a random coalescent tree over the
// founders (so allele frequencies follow a skewed spectrum and nearby sites on one branch are in
// strong LD), plus a share of rare variants drawn per haplotype. On top: genotyping noise, missing
// calls, phased and unphased records, indels and multi-allelic records. Output depends only on the
// options and the seed.
#include <getopt.h>
#include "common/hts_handles.hpp"
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

namespace {

// The initial values double as the documented defaults: parse_args overwrites what the command
// line names, and usage prints from a fresh object. The ranges are checked in parse_args alone, so
// run relies on having settings that passed through it.
struct GenSettings {
    int samples = 100;
    int variants = 1000;
    int64_t span = 100000;
    uint64_t seed = 1;
    std::string prefix;
    std::string chrom = "1";
    bool write_vcf = true;
    bool write_bcf = true;
    bool write_stream = true;
    int threads = 4;
    int founders = 40;
    double tract_bp = 40000.0;  // mean length of a copied founder stretch
    // The stream's group and partition keys: record i goes to group (i / group_run) % groups + 1
    // and to partition key i % keys + 1. group_run 0 means variants / groups, rounded up, so that
    // each group's loci come together.
    int groups = 1;
    int keys = 1;
    int group_run = 0;
    // No missing calls: every draw is made as with them, so the calls are those of the same run
    // with each missing call given the genotype it would have had.
    bool no_missing = false;
};

// xoshiro256** seeded through splitmix64: fast, and the same numbers on every platform.
struct Rng {
    // The state must not be all zero, or the generator would yield zeros for good. make_rng rules
    // that out.
    std::array<uint64_t, 4> s;
};

// Advances x by a fixed odd step and returns a scrambled copy of it, so successive calls on one
// variable give a sequence. The scrambling is one-to-one: distinct values of x give distinct
// results.
uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The by-value seed serves as the running splitmix64 state, so the four words come from four
// different inputs. At most one of them can be zero, which makes seed 0 as usable as the others.
Rng make_rng(uint64_t seed) {
    Rng r;
    for (auto& v : r.s) v = splitmix64(seed);
    return r;
}

// k must be 1 to 63: with 0 the right shift would be by 64 bits, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t next_u64(Rng& r) {
    auto& s = r.s;
    // The result and t are taken from s[1] before the update changes it. The xors below feed on
    // one another, so their order is part of the generator; moving one changes the output for
    // every seed.
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Uniform in [0, 1).
double next_unit(Rng& r) { return static_cast<double>(next_u64(r) >> 11) * 0x1.0p-53; }

// Uniform in [0, n).
uint32_t next_below(Rng& r, uint32_t n) {
    // Takes the high half of a 128-bit product instead of a remainder: with n = 4 the result is
    // simply the top two bits of the draw. Each call uses exactly one draw, with a bias far too
    // small to matter for the small n used here.
    return static_cast<uint32_t>((static_cast<unsigned __int128>(next_u64(r)) * n) >> 64);
}

// Inverts the exponential distribution. As next_unit stays below 1, the logarithm's argument stays
// above 0 and the result is finite, at most about 36.7 times the mean.
double next_exponential(Rng& r, double mean) { return -std::log1p(-next_unit(r)) * mean; }


// A founder pattern: which founders carry the allele, and how likely a mutation lands there.
struct Branch {
    // Bit f is set when founder f carries the allele, hence the limit of 64 founders.
    uint64_t mask;
    // Time the branch spans in the tree. Only the ratios between branches count, since run turns
    // the lengths into sampling weights.
    double length;
};

// Kingman coalescent topology over the founders; each branch is a possible mutation site.
std::vector<Branch> make_founder_tree(Rng& rng, int founders) {
    // A group of founders already joined to a common ancestor, and the time at which that ancestor
    // arose (0 for the founders themselves).
    struct Lineage {
        uint64_t mask;
        double start;
    };
    std::vector<Lineage> live;
    for (int i = 0; i < founders; ++i) live.push_back({uint64_t{1} << i, 0.0});
    std::vector<Branch> branches;
    double now = 0.0;
    // Each pass joins two lineages into one, so N founders take N - 1 passes and give 2(N - 1)
    // branches. The last lineage, which holds all founders, is never stored as a branch: every
    // pattern leaves at least one founder without the allele.
    while (live.size() > 1) {
        const double n = static_cast<double>(live.size());
        // The waiting time has mean 1 over the number of pairs: 1/6 with 4 lineages, 1 with 2. The
        // last joins therefore take longest, and the long branches they leave draw the most
        // mutations.
        now += next_exponential(rng, 2.0 / (n * (n - 1.0)));
        const uint32_t a = next_below(rng, static_cast<uint32_t>(live.size()));
        // Draws b from one value fewer and steps over a, which gives a uniform pair of different
        // lineages without a retry. With 3 lineages and a = 1, draws 0 and 1 become b = 0 and 2.
        uint32_t b = next_below(rng, static_cast<uint32_t>(live.size() - 1));
        if (b >= a) ++b;
        branches.push_back({live[a].mask, now - live[a].start});
        branches.push_back({live[b].mask, now - live[b].start});
        // Has to be copied before the erasures, which destroy both sources. The higher index goes
        // first so that the lower one still points at its own lineage.
        const Lineage merged{live[a].mask | live[b].mask, now};
        live.erase(live.begin() + std::max(a, b));
        live.erase(live.begin() + std::min(a, b));
        live.push_back(merged);
    }
    return branches;
}

// Picks an index of `cumulative` (running sums) with probability proportional to its weight.
size_t pick_weighted(Rng& rng, const std::vector<double>& cumulative) {
    // With weights 1 and 3 the sums are 1 and 4; a draw of 0.5 gives x = 2, and the first sum
    // above it is at index 1. The list must not be empty. The final min keeps the index in range
    // should rounding bring x up to the last sum.
    const double x = next_unit(rng) * cumulative.back();
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), x);
    return std::min(static_cast<size_t>(it - cumulative.begin()), cumulative.size() - 1);
}

// Sorted record positions (1-based) with gaps of at least 2, so that no two records share the
// derived locus position (VCF position for SNPs, one more for other records).
std::vector<int64_t> make_positions(Rng& rng, int variants, int64_t span) {
    // Two positions per record are set aside, random places are drawn in 1..room and sorted, and
    // record i is then moved up by 2i. Equal draws thus end up 2 apart: 7, 7, 9 becomes 7, 9, 13.
    // The highest possible position is room + 2(variants - 1) = span - 2. parse_args sees to it
    // that room is positive.
    const int64_t room = span - 2 * static_cast<int64_t>(variants);
    std::vector<int64_t> pos(static_cast<size_t>(variants));
    for (auto& p : pos) p = 1 + static_cast<int64_t>(next_unit(rng) * static_cast<double>(room));
    std::sort(pos.begin(), pos.end());
    for (size_t i = 0; i < pos.size(); ++i) pos[i] += 2 * static_cast<int64_t>(i);
    return pos;
}

// The order is fixed by run, which uses the value as an index into its counts and prints them as
// SNPs, insertions, deletions, multi-allelic SNPs and multi-allelic indels.
enum class VariantKind { snp, insertion, deletion, multi_snp, multi_indel };

// Everything about one record that does not depend on the samples.
struct VariantPlan {
    // Chooses the allele strings in plan_variant and the counter in run; draw_alleles does not
    // look at it.
    VariantKind kind;
    // The reference comes first, and an allele's index here is the number that draw_alleles
    // assigns and the genotypes store.
    std::vector<std::string> alleles;
    bool rare;             // alleles drawn per haplotype, not from the founders
    double rare_freq;
    uint64_t alt1_mask;    // founders carrying the first alternate allele
    uint64_t alt2_mask;    // founders carrying the second one (multi-allelic records)
    double missing_rate;
    double unphased_rate;  // share of calls written unphased
};

const char* const bases = "ACGT";

std::string random_bases(Rng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += bases[next_below(rng, 4)];
    return s;
}

// Redraws until the base differs, so the three others are equally likely. The number of draws used
// varies, which is harmless for repeatability because it depends only on the generator's state.
char other_base(Rng& rng, char b) {
    char c;
    do c = bases[next_below(rng, 4)];
    while (c == b);
    return c;
}

// Draws one record's plan: kind, alleles, frequency source, founder patterns and error rates.
// Every choice takes from the shared generator, so adding, dropping or reordering a draw changes
// this record and all later ones for a given seed.
VariantPlan plan_variant(Rng& rng, const std::vector<Branch>& branches,
                         const std::vector<double>& branch_cumulative, uint64_t all_founders) {
    VariantPlan v{};
    const double k = next_unit(rng);
    // The thresholds are cumulative, which makes the shares 86% SNPs, 5% insertions, 4% deletions,
    // 3% multi-allelic SNPs and 2% multi-allelic indels.
    v.kind = k < 0.86   ? VariantKind::snp
             : k < 0.91 ? VariantKind::insertion
             : k < 0.95 ? VariantKind::deletion
             : k < 0.98 ? VariantKind::multi_snp
                        : VariantKind::multi_indel;
    const char ref = bases[next_below(rng, 4)];
    switch (v.kind) {
    case VariantKind::snp:
        v.alleles = {std::string(1, ref), std::string(1, other_base(rng, ref))};
        break;
    case VariantKind::insertion:
        // Insertions and deletions add or remove 1 to 4 bases after a shared first base, as VCF
        // requires: one allele is that base alone and the other starts with it.
        v.alleles = {std::string(1, ref), ref + random_bases(rng, 1 + static_cast<int>(next_below(rng, 4)))};
        break;
    case VariantKind::deletion:
        v.alleles = {ref + random_bases(rng, 1 + static_cast<int>(next_below(rng, 4))), std::string(1, ref)};
        break;
    case VariantKind::multi_snp: {
        const char a1 = other_base(rng, ref);
        char a2;
        // other_base only avoids the reference, so the loop goes on until the second alternate
        // differs from the first as well. Of four bases two always remain.
        do a2 = other_base(rng, ref);
        while (a2 == a1);
        v.alleles = {std::string(1, ref), std::string(1, a1), std::string(1, a2)};
        break;
    }
    case VariantKind::multi_indel:
        // Mixes an insertion of two bases with a single-base substitution at the same position.
        v.alleles = {std::string(1, ref), ref + random_bases(rng, 2), std::string(1, other_base(rng, ref))};
        break;
    }

    // One record in five ignores the founders. Its masks are still drawn below, but draw_alleles
    // does not consult them.
    v.rare = next_unit(rng) < 0.2;
    v.rare_freq = 0.001 * std::pow(20.0, next_unit(rng));  // 0.1% to 2%, log-uniform
    v.alt1_mask = branches[pick_weighted(rng, branch_cumulative)].mask;
    if (v.alleles.size() > 2) {
        // The second alternate allele sits on founders that lack the first.
        uint64_t m = branches[pick_weighted(rng, branch_cumulative)].mask & ~v.alt1_mask;
        // Not empty for masks from make_founder_tree, as no branch there covers all founders. The
        // test below also guards next_below and the bit search against an empty set.
        const uint64_t free_founders = all_founders & ~v.alt1_mask;
        // m is empty when the second branch lies within the first or is the same one. A single
        // founder is then chosen evenly among those left.
        if (m == 0 && free_founders != 0) {
            const int n = std::popcount(free_founders);
            uint64_t f = free_founders;
            // Each f & (f - 1) clears the lowest set bit, and the next line isolates the lowest
            // one remaining. With free founders 10110 in binary and skip = 1, f becomes 10100 and
            // m is 00100.
            for (uint32_t skip = next_below(rng, static_cast<uint32_t>(n)); skip > 0; --skip) f &= f - 1;
            m = f & (~f + 1);
        }
        v.alt2_mask = m;
    }
    const double m = next_unit(rng);
    // Most records lose few calls: 70% miss 0.2%, 25% miss 2% and 5% miss 10%, about 1.1% on
    // average.
    v.missing_rate = m < 0.70 ? 0.002 : m < 0.95 ? 0.02 : 0.10;
    // A fifth of the records are wholly unphased; in the others about one call in a hundred is.
    v.unphased_rate = next_unit(rng) < 0.2 ? 1.0 : 0.01;
    return v;
}

// The founder each haplotype copies, moved along the chromosome.
struct Mosaic {
    // Both per-haplotype arrays share one index: sample s, counted from 0, owns entries 2s and 2s
    // + 1.
    std::vector<uint8_t> founder;
    // Position at which the haplotype next changes founder, on the same scale as the record
    // positions and not as a distance from the current one.
    std::vector<double> next_switch;
    // Running sums of the founders' shares, common to all haplotypes and fixed once made.
    std::vector<double> founder_cumulative;
};

// The index fits a byte because there are at most 64 founders.
uint8_t draw_founder(Rng& rng, const Mosaic& m) {
    return static_cast<uint8_t>(pick_weighted(rng, m.founder_cumulative));
}

// The founder shares must be complete before the first draw_founder, which reads their total. The
// constant 0.2 keeps a founder from having next to no share.
Mosaic make_mosaic(Rng& rng, int haplotypes, int founders, double tract_bp) {
    Mosaic m;
    double total = 0.0;
    for (int f = 0; f < founders; ++f) {
        total += 0.2 + next_exponential(rng, 1.0);  // unequal founder shares
        m.founder_cumulative.push_back(total);
    }
    m.founder.resize(static_cast<size_t>(haplotypes));
    m.next_switch.resize(static_cast<size_t>(haplotypes));
    for (int h = 0; h < haplotypes; ++h) {
        m.founder[h] = draw_founder(rng, m);
        m.next_switch[h] = next_exponential(rng, tract_bp);
    }
    return m;
}

// Must be called with positions that do not decrease, since a haplotype cannot go back to a
// founder it has left. run does so by walking the sorted positions.
void advance_mosaic(Rng& rng, Mosaic& m, double position, double tract_bp) {
    for (size_t h = 0; h < m.founder.size(); ++h) {
        // A gap between records may hold several switches, hence the loop. The next switch is
        // counted from the last one, not from the record's position, to keep the stretch lengths
        // exponential: switches at 900 and 1500 are both passed on the way to 2000. A draw may
        // pick the same founder again.
        while (m.next_switch[h] <= position) {
            m.founder[h] = draw_founder(rng, m);
            m.next_switch[h] += next_exponential(rng, tract_bp);
        }
    }
}

// Allele index per haplotype, -1 for missing calls (both alleles of a sample go missing together).
void draw_alleles(Rng& rng, const VariantPlan& v, const Mosaic& m, std::vector<int8_t>& allele) {
    const size_t n = m.founder.size();
    for (size_t h = 0; h < n; ++h) {
        int8_t a;
        if (v.rare) {
            // A rare record gives each haplotype its allele independently, so it shows no linkage
            // with its neighbours and gets no added noise.
            a = next_unit(rng) < v.rare_freq ? 1 : 0;
        } else {
            const uint64_t bit = uint64_t{1} << m.founder[h];
            // The masks do not overlap, so the order of the tests is of no consequence. Founders
            // in neither mask carry the reference.
            a = (v.alt1_mask & bit) ? 1 : (v.alt2_mask & bit) ? 2 : 0;
            if (a < 2 && next_unit(rng) < 0.002) a = static_cast<int8_t>(1 - a);  // genotyping noise
        }
        allele[h] = a;
    }
    for (size_t s = 0; s + 1 < n; s += 2) {
        // One draw is made per sample whatever the rate. With a rate of 0 no call goes missing,
        // yet the generator ends in the same state; the no-missing option depends on that.
        if (next_unit(rng) < v.missing_rate) allele[s] = allele[s + 1] = -1;
    }
}

// htslib's GT encoding: phased calls carry the phase bit on the second allele.
void encode_genotypes(Rng& rng, const VariantPlan& v, const std::vector<int8_t>& allele,
                      std::vector<int32_t>& gt) {
    for (size_t s = 0; s + 1 < allele.size(); s += 2) {
        // Decided before the missing test, so that a missing call uses as many draws as a present
        // one. Wholly unphased records use none.
        const bool unphased = v.unphased_rate >= 1.0 || next_unit(rng) < v.unphased_rate;
        int a = allele[s];
        int b = allele[s + 1];
        if (a < 0) {
            // The two values differ only in the phase bit: an unphased missing call is ./. and a
            // phased one .|. in VCF text.
            gt[s] = bcf_gt_missing;
            gt[s + 1] = unphased ? bcf_gt_missing : bcf_gt_missing | 1;
            continue;
        }
        // Without phase the order of the alleles carries no information, so the lower one goes
        // first: 1 and 0 are written 0/1, while a phased 1|0 keeps its order.
        if (unphased && a > b) std::swap(a, b);
        // htslib stores (allele + 1) * 2 plus the phase bit, so 0|1 becomes 2, 5 and 0/1 becomes
        // 2, 4.
        gt[s] = bcf_gt_unphased(a);
        gt[s + 1] = unphased ? bcf_gt_unphased(b) : bcf_gt_phased(b);
    }
}

void append_int(std::string& out, int64_t v) {
    // Room for the longest 64-bit value, 20 characters with its sign, and the terminator.
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out.append(buf, static_cast<size_t>(n));
}

// One record per person typed with reference and first alternate alleles only; person ids are the
// 1-based sample numbers, as hapwin numbers its samples.
void append_stream_locus(std::string& out, int group, int64_t locus_position, int key, const std::vector<int8_t>& allele) {
    // The leading fields are the same for each person at the locus, so they are formatted once.
    // The third is a constant 0.
    std::string prefix;
    append_int(prefix, group);
    prefix += ' ';
    append_int(prefix, locus_position);
    prefix += " 0 ";
    append_int(prefix, key);
    prefix += ' ';
    for (size_t s = 0; s + 1 < allele.size(); s += 2) {
        const int a = allele[s];
        const int b = allele[s + 1];
        // Drops the person's record if the call is missing or has the second alternate allele, as
        // the genotype text below can express only alleles 0 and 1.
        if (a < 0 || a > 1 || b < 0 || b > 1) continue;
        out += prefix;
        append_int(out, static_cast<int64_t>(s / 2 + 1));
        // The sum counts alternate copies: alleles 0 and 1 at s = 4 give person 3 the genotype Aa,
        // in either order.
        out += a + b == 0 ? " AA\n" : a + b == 1 ? " Aa\n" : " aa\n";
    }
}

// Returns null as soon as a step fails. The contig has to be declared here, because run looks up
// its number by name for the records.
HeaderPtr make_header(const GenSettings& g) {
    HeaderPtr hdr(bcf_hdr_init("w"));
    if (!hdr) return nullptr;
    const std::string contig = "##contig=<ID=" + g.chrom + ",length=" + std::to_string(g.span) + ">";
    const std::string source = "##source=gen_genotypes seed=" + std::to_string(g.seed);
    if (bcf_hdr_append(hdr.get(), contig.c_str()) < 0 || bcf_hdr_append(hdr.get(), source.c_str()) < 0 ||
        bcf_hdr_append(hdr.get(), "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">") < 0)
        return nullptr;
    for (int s = 1; s <= g.samples; ++s) {
        char name[32];
        // Numbers are padded to at least five digits (S00001) and simply grow longer beyond 99999.
        std::snprintf(name, sizeof name, "S%05d", s);
        if (bcf_hdr_add_sample(hdr.get(), name) < 0) return nullptr;
    }
    // Brings the header's lookup tables up to date with the lines and samples added above, before
    // records use it.
    if (bcf_hdr_sync(hdr.get()) < 0) return nullptr;
    return hdr;
}

// Writes the header straight away, so the returned file is ready for records. Null stands for
// failure in opening, thread setup or header writing alike.
HtsFilePtr open_output(const std::string& path, const char* mode, int threads, bcf_hdr_t* hdr) {
    HtsFilePtr f(hts_open(path.c_str(), mode));
    if (!f) return nullptr;
    if (threads > 1 && hts_set_threads(f.get(), threads) < 0) return nullptr;
    if (bcf_hdr_write(f.get(), hdr) < 0) return nullptr;
    return f;
}

void usage(const char* prog) {
    const GenSettings d;
    std::fprintf(stderr,
                 "Usage: %s -o PREFIX [options]\n"
                 "  -n, --samples N      samples (default %d)\n"
                 "  -m, --variants N     records (default %d)\n"
                 "  -l, --span BP        positions 1..BP (default %lld)\n"
                 "  -S, --seed N         random seed (default %llu)\n"
                 "  -c, --chrom NAME     chromosome name (default %s)\n"
                 "  -o, --out PREFIX     writes PREFIX.vcf.gz(.tbi), PREFIX.bcf(.csi), PREFIX.stream,\n"
                 "                       PREFIX.target (a common biallelic SNP near the middle)\n"
                 "  -F, --formats LIST   any of vcf,bcf,stream (default all)\n"
                 "  -t, --threads N      compression threads (default %d; output is the same)\n"
                 "  -k, --founders N     founder haplotypes, 2..64 (default %d)\n"
                 "  -T, --tract BP       mean founder stretch in bp (default %.0f)\n"
                 "  -G, --stream-groups N  the stream's group keys, 1..N (default 1)\n"
                 "  -K, --stream-keys N  the stream's partition keys, 1..N, dealt to the loci in turn (default 1)\n"
                 "  -R, --group-run N    loci in a row of one group (default: all of its share, so each\n"
                 "                       group's loci come together; 1 puts a group change at every locus)\n"
                 "  -M, --no-missing     no missing calls (the other calls as without it)\n"
                 "The stream holds one record per person and locus; hapflow accepts at most 499 persons.\n"
                 "Record i (from 0) is in group (i / RUN) %% GROUPS + 1 with partition key i %% KEYS + 1.\n",
                 prog, d.samples, d.variants, static_cast<long long>(d.span),
                 static_cast<unsigned long long>(d.seed), d.chrom.c_str(), d.threads, d.founders, d.tract_bp);
}

bool parse_args(int argc, char** argv, GenSettings& g) {
    static const option long_options[] = {
        {"samples", required_argument, nullptr, 'n'}, {"variants", required_argument, nullptr, 'm'},
        {"span", required_argument, nullptr, 'l'},    {"seed", required_argument, nullptr, 'S'},
        {"chrom", required_argument, nullptr, 'c'},   {"out", required_argument, nullptr, 'o'},
        {"formats", required_argument, nullptr, 'F'}, {"threads", required_argument, nullptr, 't'},
        {"founders", required_argument, nullptr, 'k'}, {"tract", required_argument, nullptr, 'T'},
        {"stream-groups", required_argument, nullptr, 'G'}, {"stream-keys", required_argument, nullptr, 'K'},
        {"group-run", required_argument, nullptr, 'R'},  {"no-missing", no_argument, nullptr, 'M'},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "n:m:l:S:c:o:F:t:k:T:G:K:R:M", long_options, nullptr)) != -1) {
        switch (c) {
        case 'n': g.samples = std::atoi(optarg); break;
        case 'm': g.variants = std::atoi(optarg); break;
        case 'l': g.span = std::atoll(optarg); break;
        case 'S': g.seed = std::strtoull(optarg, nullptr, 10); break;
        case 'c': g.chrom = optarg; break;
        case 'o': g.prefix = optarg; break;
        case 'F': {
            const std::string f = optarg;
            // The list replaces all three defaults: "vcf,stream" turns BCF off. Names are found as
            // substrings, so the separator does not matter, and a list with none of them leaves
            // only the target file to write.
            g.write_vcf = f.find("vcf") != std::string::npos;
            g.write_bcf = f.find("bcf") != std::string::npos;
            g.write_stream = f.find("stream") != std::string::npos;
            break;
        }
        case 't': g.threads = std::atoi(optarg); break;
        case 'k': g.founders = std::atoi(optarg); break;
        case 'T': g.tract_bp = std::atof(optarg); break;
        case 'G': g.groups = std::atoi(optarg); break;
        case 'K': g.keys = std::atoi(optarg); break;
        case 'R': g.group_run = std::atoi(optarg); break;
        case 'M': g.no_missing = true; break;
        default: return false;
        }
    }
    if (g.prefix.empty()) {
        std::fprintf(stderr, "gen_genotypes: -o PREFIX is required\n");
        return false;
    }
    // Founder sets are 64-bit masks, which gives the upper limit. A single founder would give a
    // tree without branches and leave pick_weighted nothing to choose from.
    if (g.samples < 1 || g.variants < 1 || g.founders < 2 || g.founders > 64 || g.tract_bp <= 0) {
        std::fprintf(stderr, "gen_genotypes: samples and variants must be positive, founders 2..64\n");
        return false;
    }
    if (g.groups < 1 || g.keys < 1 || g.group_run < 0) {
        std::fprintf(stderr, "gen_genotypes: stream groups and keys must be positive, the group run not negative\n");
        return false;
    }
    // Rounded up so that the runs cover all records without starting over at group 1: 10 records
    // in 3 groups give runs of 4, 4 and 2. Done after the checks, as groups must not be 0.
    if (g.group_run == 0) g.group_run = (g.variants + g.groups - 1) / g.groups;
    // Leaves make_positions at least twice as many places as there are records.
    if (g.span < 4 * static_cast<int64_t>(g.variants) || g.span > INT32_MAX - 2) {
        std::fprintf(stderr, "gen_genotypes: span must be at least 4 x variants and fit 32 bits\n");
        return false;
    }
    return true;
}

// The best candidate so far. An empty id means none was found, and the largest distance as a start
// lets the first eligible SNP win.
struct TargetPick {
    std::string id;
    int64_t position = 0;
    double maf = 0.0;
    int64_t distance = INT64_MAX;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Draws the tree, mosaic and positions first, then takes each record from plan to genotypes to the
// open outputs, and finally closes, indexes and reports. One generator serves all of it, so the
// order of these calls determines the data. Returns 0, or 1 after a message on failure.
int run(const GenSettings& g) {
    const auto t0 = std::chrono::steady_clock::now();
    Rng rng = make_rng(g.seed);
    const int haplotypes = 2 * g.samples;
    // 64 founders are treated apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t all_founders = g.founders == 64 ? ~uint64_t{0} : (uint64_t{1} << g.founders) - 1;
    const std::vector<Branch> branches = make_founder_tree(rng, g.founders);
    std::vector<double> branch_cumulative;
    double total = 0.0;
    for (const auto& b : branches) branch_cumulative.push_back(total += b.length);
    Mosaic mosaic = make_mosaic(rng, haplotypes, g.founders, g.tract_bp);
    const std::vector<int64_t> positions = make_positions(rng, g.variants, g.span);

    HeaderPtr hdr = make_header(g);
    if (!hdr) {
        std::fprintf(stderr, "gen_genotypes: could not build the header\n");
        return 1;
    }
    const std::string vcf_path = g.prefix + ".vcf.gz";
    const std::string bcf_path = g.prefix + ".bcf";
    const std::string stream_path = g.prefix + ".stream";
    HtsFilePtr vcf = g.write_vcf ? open_output(vcf_path, "wz", g.threads, hdr.get()) : nullptr;
    HtsFilePtr bcf = g.write_bcf ? open_output(bcf_path, "wb", g.threads, hdr.get()) : nullptr;
    FilePtr stream;
    if (g.write_stream) stream.reset(std::fopen(stream_path.c_str(), "w"));
    if ((g.write_vcf && !vcf) || (g.write_bcf && !bcf) || (g.write_stream && !stream)) {
        std::fprintf(stderr, "gen_genotypes: could not open the outputs at %s\n", g.prefix.c_str());
        return 1;
    }

    // One record and one set of buffers serve all variants, which avoids an allocation per record.
    RecordPtr rec(bcf_init());
    std::vector<int8_t> allele(static_cast<size_t>(haplotypes));
    std::vector<int32_t> gt(static_cast<size_t>(haplotypes));
    std::string stream_buf;
    const int32_t rid = bcf_hdr_name2id(hdr.get(), g.chrom.c_str());
    TargetPick target;
    const int64_t middle = g.span / 2;
    int64_t counts[5] = {};
    int64_t missing_calls = 0;
    int64_t unphased_calls = 0;

    for (int i = 0; i < g.variants; ++i) {
        const int64_t pos = positions[static_cast<size_t>(i)];
        advance_mosaic(rng, mosaic, static_cast<double>(pos), g.tract_bp);
        VariantPlan v = plan_variant(rng, branches, branch_cumulative, all_founders);
        // Only the rate is changed, after the plan has made its draws, so the generator stays in
        // step with a run that has missing calls.
        if (g.no_missing) v.missing_rate = 0;
        draw_alleles(rng, v, mosaic, allele);
        encode_genotypes(rng, v, allele, gt);
        ++counts[static_cast<int>(v.kind)];

        // Clears what the previous variant left behind, so it has to come before the fields are
        // set. htslib counts positions from 0, hence the subtraction below.
        bcf_clear(rec.get());
        rec->rid = rid;
        rec->pos = pos - 1;
        const std::string id = "rs" + std::to_string(i + 1);
        std::string alleles = v.alleles[0];
        for (size_t a = 1; a < v.alleles.size(); ++a) alleles += "," + v.alleles[a];
        if (bcf_update_id(hdr.get(), rec.get(), id.c_str()) < 0 ||
            bcf_update_alleles_str(hdr.get(), rec.get(), alleles.c_str()) < 0 ||
            bcf_update_genotypes(hdr.get(), rec.get(), gt.data(), haplotypes) < 0) {
            std::fprintf(stderr, "gen_genotypes: could not build record %d\n", i + 1);
            return 1;
        }
        // The locus position hapwin derives: the VCF position for SNPs, one more otherwise.
        const int64_t locus_position = pos + 1 - bcf_is_snp(rec.get());

        int64_t alt = 0, called = 0;
        for (int h = 0; h < haplotypes; h += 2) {
            if (allele[h] < 0) {
                ++missing_calls;
                continue;
            }
            called += 2;
            // The sum of allele indices equals the number of alternate copies only where there is
            // one alternate allele; it is used below for such records alone.
            alt += allele[h] + allele[h + 1];
            // The phase bit is the low bit of the second value, where encode_genotypes puts it.
            if (!(gt[h + 1] & 1)) ++unphased_calls;
        }
        if (v.alleles.size() == 2 && v.kind == VariantKind::snp && called > 0) {
            const double f = static_cast<double>(alt) / static_cast<double>(called);
            const double maf = std::min(f, 1.0 - f);
            const int64_t distance = std::llabs(pos - middle);
            // An alternate frequency of 0.62 counts as 0.38 and qualifies. Of two SNPs equally far
            // from the middle, the earlier one stays.
            if (maf > 0.3 && distance < target.distance) target = {id, pos, maf, distance};
        }

        if (vcf && vcf_write(vcf.get(), hdr.get(), rec.get()) < 0) {
            std::fprintf(stderr, "gen_genotypes: write failed: %s\n", vcf_path.c_str());
            return 1;
        }
        if (bcf && bcf_write(bcf.get(), hdr.get(), rec.get()) < 0) {
            std::fprintf(stderr, "gen_genotypes: write failed: %s\n", bcf_path.c_str());
            return 1;
        }
        if (stream) {
            // Evaluated from left to right: with runs of 4, 3 groups and 4 keys, record 9 goes to
            // group 9 / 4 % 3 + 1 = 3 and key 9 % 4 + 1 = 2.
            append_stream_locus(stream_buf, i / g.group_run % g.groups + 1, locus_position, i % g.keys + 1, allele);
            // Collects about 1 MiB of text before each write. What is left after the last record
            // is written after the loop.
            if (stream_buf.size() > (1u << 20)) {
                if (std::fwrite(stream_buf.data(), 1, stream_buf.size(), stream.get()) != stream_buf.size()) {
                    std::fprintf(stderr, "gen_genotypes: write failed: %s\n", stream_path.c_str());
                    return 1;
                }
                stream_buf.clear();
            }
        }
    }

    if (stream) {
        const bool ok = std::fwrite(stream_buf.data(), 1, stream_buf.size(), stream.get()) == stream_buf.size();
        // fclose can report an error from data still buffered, so its result counts as well. It
        // comes first in the condition so that the file is closed even after a short write, and
        // release keeps the handle from closing it again.
        if (std::fclose(stream.release()) != 0 || !ok) {
            std::fprintf(stderr, "gen_genotypes: write failed: %s\n", stream_path.c_str());
            return 1;
        }
    }
    // Closing writes the remaining compressed data and must come before indexing, which reads the
    // finished file by its path.
    if (vcf && hts_close(vcf.release()) != 0) {
        std::fprintf(stderr, "gen_genotypes: close failed: %s\n", vcf_path.c_str());
        return 1;
    }
    if (bcf && hts_close(bcf.release()) != 0) {
        std::fprintf(stderr, "gen_genotypes: close failed: %s\n", bcf_path.c_str());
        return 1;
    }
    const double t_write = seconds_since(t0);
    // A minimum shift of 0 asks for a .tbi index, while the 14 in the BCF call below asks for
    // .csi.
    if (g.write_vcf && tbx_index_build3(vcf_path.c_str(), nullptr, 0, g.threads, &tbx_conf_vcf) != 0) {
        std::fprintf(stderr, "gen_genotypes: could not index %s\n", vcf_path.c_str());
        return 1;
    }
    if (g.write_bcf && bcf_index_build3(bcf_path.c_str(), nullptr, 14, g.threads) != 0) {
        std::fprintf(stderr, "gen_genotypes: could not index %s\n", bcf_path.c_str());
        return 1;
    }

    // Written whichever formats were chosen. If no SNP qualified, the file is still created but
    // stays empty, and a message says so.
    const std::string target_path = g.prefix + ".target";
    FilePtr tf(std::fopen(target_path.c_str(), "w"));
    if (!tf) {
        std::fprintf(stderr, "gen_genotypes: could not write %s\n", target_path.c_str());
        return 1;
    }
    if (!target.id.empty())
        std::fprintf(tf.get(), "%s\t%lld\t%.4f\n", target.id.c_str(), static_cast<long long>(target.position),
                     target.maf);
    else
        std::fprintf(stderr, "gen_genotypes: no biallelic SNP with MAF > 0.3; %s is empty\n", target_path.c_str());

    // Computed in floating point, as the product may exceed an int. Unphased calls are given as a
    // share of the calls present, so the missing ones are subtracted there.
    const double genotypes = static_cast<double>(g.samples) * g.variants;
    std::fprintf(stderr,
                 "gen_genotypes: %d samples x %d records over %lld bp (seed %llu): %lld SNPs, %lld insertions, "
                 "%lld deletions, %lld multi-allelic SNPs, %lld multi-allelic indels; %.2f%% missing, %.1f%% "
                 "unphased calls; target %s; %.2f s written, %.2f s with indexes\n",
                 g.samples, g.variants, static_cast<long long>(g.span), static_cast<unsigned long long>(g.seed),
                 static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
                 static_cast<long long>(counts[2]), static_cast<long long>(counts[3]),
                 static_cast<long long>(counts[4]), 100.0 * static_cast<double>(missing_calls) / genotypes,
                 100.0 * static_cast<double>(unphased_calls) / (genotypes - static_cast<double>(missing_calls)),
                 target.id.empty() ? "none" : target.id.c_str(), t_write, seconds_since(t0));
    return 0;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

// Bad arguments and failures in run both end with status 1; only the former print the usage text.
int main(int argc, char** argv) {
    GenSettings g;
    if (!parse_args(argc, argv, g)) {
        usage(argv[0]);
        return 1;
    }
    return run(g);
}
