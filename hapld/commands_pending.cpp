// Placeholders for `hapld stream` and `hapld plot`, which are built elsewhere: until they are
// here, each says so and fails. This file goes once their sources take its place.
#include "hapld/commands.hpp"

#include <cstdio>

namespace hapld {

int stream_command(int, char**) {
    std::fputs("hapld stream: not built in this version\n", stderr);
    return 1;
}

int plot_command(int, char**) {
    std::fputs("hapld plot: not built in this version\n", stderr);
    return 1;
}

}  // namespace hapld
