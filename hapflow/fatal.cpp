#include "hapflow/fatal.hpp"

#include <cstdio>
#include <cstdlib>

void fail_with_perror(const char* text, int status) {
    std::perror(text);
    std::exit(status);
}
