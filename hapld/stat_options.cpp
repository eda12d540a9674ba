/*
 * Gives several commands one definition of the options that choose how LD is computed, so that
 * their parsing, help and checks agree. A command picks its options by a bit set, which
 * with_stat_options uses to extend its getopt table and stat_options_help to describe the same
 * ones. While parsing, read_stat_option stores each value in a StatOptions. When all are read,
 * check_stat_options refuses combinations that make no sense, and apply_stat_options then hands
 * the values to the computing code, which must happen before any pair is computed.
 */
#include "hapld/stat_options.hpp"

#include "common/failure.hpp"
#include "hapwin/genotypes.hpp"

#include <cstring>
#include <sstream>

namespace hapld {

namespace {

struct SharedOption {
    // One bit, tested against the set a command asks for.
    StatOptionSet member;
    option entry;
    const char* shown;  // the name in the help, with its value
    const char* text;
};

const SharedOption shared_options[] = {
    {stat_estimator, {"estimator", required_argument, nullptr, estimator_option}, "--estimator E",
     "haplotype: r2 and D' of the haplotype frequencies [default]; genotype: r, the correlation of ALT "
     "dosages (0, 1, 2) as plink 1.9's r, and R2 its square; it has no D: the DPRIME and D columns are "
     "absent"},
    {stat_fit, {"fit", required_argument, nullptr, fit_option}, "--fit em|exact",
     "haplotype frequencies by the EM, or by the exact maximum of the likelihood (D' reaches 1 where a "
     "haplotype is absent) [em]"},
    {stat_phased, {"phased", no_argument, nullptr, phased_option}, "--phased",
     "a sample phased (|) at both variants gives its two haplotypes; only unphased double heterozygotes "
     "are left to the fit"},
};

}  // namespace

// `own` must end with an entry without a name, which stops the copy. A new end entry is added
// after the shared ones, as getopt_long reads the table up to it.
std::vector<option> with_stat_options(const option* own, unsigned set) {
    std::vector<option> all;
    for (; own->name; ++own) all.push_back(*own);
    for (const SharedOption& shared : shared_options)
        if (set & shared.member) all.push_back(shared.entry);
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

// Returns false for a code that is not one of these, so the caller can try its own. Combinations
// are not judged here, because the options may come in any order.
bool read_stat_option(int code, const char* value, const char* command, StatOptions& options) {
    switch (code) {
    case estimator_option:
        if (std::strcmp(value, "haplotype") == 0) options.estimator = PairEstimator::haplotype;
        else if (std::strcmp(value, "genotype") == 0) options.estimator = PairEstimator::genotype;
        else fail(1, "%s: --estimator takes haplotype or genotype, not '%s'\n", command, value);
        return true;
    case fit_option:
        if (std::strcmp(value, "em") == 0) options.fit = HaplotypeFit::em;
        else if (std::strcmp(value, "exact") == 0) options.fit = HaplotypeFit::exact;
        else fail(1, "%s: --fit takes em or exact, not '%s'\n", command, value);
        return true;
    case phased_option: options.phased = true; return true;
    default: return false;
    }
}

// Wraps each description at 80 characters, starting at `column`. With column 28, "      --phased"
// is 14 characters long and gets 14 spaces before its text.
std::string stat_options_help(int column, unsigned set) {
    std::string text;
    for (const SharedOption& shared : shared_options) {
        if (!(set & shared.member)) continue;
        std::string line = std::string(6, ' ') + shared.shown;
        bool fresh = true;  // no word on this line's text yet
        std::istringstream words(shared.text);
        for (std::string word; words >> word;) {
            // The 1 is the space before the word: a line of 74 takes a word of 5 to end at 80, and
            // one of 6 moves down. The first word on a line is not tested, so an overlong word
            // stands alone instead of looping.
            if (!fresh && line.size() + 1 + word.size() > 80) {
                text += line + "\n";
                line.clear();
                fresh = true;
            }
            if (fresh) {
                // A continuation line is empty here and is padded to the full column. A name that
                // already reaches the column gets one space, which also keeps the unsigned
                // subtraction from wrapping.
                line.append(line.size() < static_cast<size_t>(column) ? column - line.size() : 1, ' ');
                fresh = false;
            } else {
                line += ' ';
            }
            line += word;
        }
        text += line + "\n";
    }
    return text;
}

// To be called after all options are read. The haplotype estimator goes with every fit, phased or
// not, so only the genotype estimator needs checks; an explicit --fit em passes, being the default
// value.
void check_stat_options(const StatOptions& options, const char* command) {
    if (options.estimator != PairEstimator::genotype) return;
    if (options.fit == HaplotypeFit::exact)
        fail(1, "%s: --fit is for the haplotype estimator; the genotype estimator has no haplotypes\n", command);
    if (options.phased)
        fail(1, "%s: --phased is for the haplotype estimator; the genotype estimator has no haplotypes\n", command);
}

// Every setting is passed on, defaults included, so a run does not keep the choices of an earlier
// one in the process. `phased` goes to both the reading and the counting of genotypes, which must
// agree.
void apply_stat_options(const StatOptions& options) {
    set_pair_estimator(options.estimator);
    set_haplotype_fit(options.fit);
    set_phased_intake(options.phased);
    set_phased_counting(options.phased);
}

}  // namespace hapld
