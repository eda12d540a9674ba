#include "hapld/stat_options.hpp"

#include "common/failure.hpp"

#include <cstring>

namespace hapld {

std::vector<option> stat_long_options() {
    return {
        {"estimator", required_argument, nullptr, estimator_option},
    };
}

std::vector<option> with_stat_options(const option* own) {
    std::vector<option> all;
    for (; own->name; ++own) all.push_back(*own);
    for (const option& shared : stat_long_options()) all.push_back(shared);
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

bool read_stat_option(int code, const char* value, const char* command, StatOptions& options) {
    switch (code) {
    case estimator_option:
        if (std::strcmp(value, "haplotype") == 0) options.estimator = PairEstimator::haplotype;
        else if (std::strcmp(value, "genotype") == 0) options.estimator = PairEstimator::genotype;
        else fail(1, "%s: --estimator takes haplotype or genotype, not '%s'\n", command, value);
        return true;
    default: return false;
    }
}

std::string stat_options_help(int column) {
    struct Entry {
        const char* name;
        std::vector<const char*> lines;
    };
    static const Entry entries[] = {
        {"--estimator E",
         {"haplotype: r2 and D' of the haplotype frequencies the EM",
          "estimates [default]; genotype: r, the correlation of ALT",
          "dosages (0, 1, 2) as plink 1.9's --r, and R2 its square; it",
          "has no D: the DPRIME and D columns are absent"}},
    };
    std::string text;
    for (const Entry& entry : entries) {
        std::string line = std::string(6, ' ') + entry.name;
        for (const char* part : entry.lines) {
            line.append(line.size() < static_cast<size_t>(column) ? column - line.size() : 1, ' ');
            text += line + part + "\n";
            line.clear();
        }
    }
    return text;
}

void apply_stat_options(const StatOptions& options) { set_pair_estimator(options.estimator); }

}  // namespace hapld
