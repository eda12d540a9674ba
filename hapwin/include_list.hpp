// The include-variant list: identifiers, one per line, that a record's ID must equal
// byte for byte to be read at all (the target variant is always admitted).
#pragma once

#include <htslib/vcf.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace hapld {

struct IncludeList {
    std::vector<std::string> ids;            // in file order; blank lines are not kept
    std::unordered_set<std::string> index;  // the fast build's lookup of the same ids
};

// Builds the lookup index of `ids` (read_variants_file does it; lists made by hand call it).
// Builds the fast build's lookup of the ids (the reference build looks along the list).
void index_include_list(IncludeList& list);

// Whether the list holds `id`.
bool include_list_has(const IncludeList& list, const char* id);

// Loads the list. Lines are read whole; trailing CR and LF are removed and lines left empty
// are skipped. Cannot open or read (a folder, a read error): Failure{2} with the perror line;
// out of memory: Failure{2, "Out of memory."}.
IncludeList read_variants_file(const char* path);

// 1 when the record's ID equals `variant` (when given) or an identifier of the list, else 0.
// Unpacks the record up to its alleles; a record whose ID htslib left unset is not admitted.
int check_include_variants(bcf1_t* record, const IncludeList& list, const char* variant);

}  // namespace hapld
