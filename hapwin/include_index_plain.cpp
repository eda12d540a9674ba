// The reference lookup: along the list, in file order.
#include "hapwin/include_list.hpp"

namespace hapld {

void index_include_list(IncludeList&) {}

bool include_list_has(const IncludeList& list, const char* id) {
    for (const std::string& entry : list.ids)
        if (entry == id) return true;
    return false;
}

}  // namespace hapld
