// The include list's ids in a hash set.
#include "hapwin/include_list.hpp"

namespace hapld {

void index_include_list(IncludeList& list) {
    list.index = std::unordered_set<std::string>(list.ids.begin(), list.ids.end());
}

bool include_list_has(const IncludeList& list, const char* id) { return list.index.count(std::string(id)) != 0; }

}  // namespace hapld
