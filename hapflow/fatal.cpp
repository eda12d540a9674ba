/*
 * Prints the errno text before throwing, as unwinding could change errno.
 */
#include "hapflow/fatal.hpp"

#include <cstdio>

void fail_with_perror(const char* text, int status) {
    std::perror(text);
    throw StreamFailure{status};
}
