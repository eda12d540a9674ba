// hapld: the commands' dispatch, enough to run `stream` and `plot` on this branch.
#include "common/failure.hpp"
#include "common/version.hpp"
#include "hapld/commands.hpp"

#include <cstdio>
#include <cstring>
#include <new>

using namespace hapld;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Usage: hapld stream|plot [options]\n", stderr);
        return 1;
    }
    try {
        if (std::strcmp(argv[1], "stream") == 0) return stream_command(argc - 1, argv + 1);
        if (std::strcmp(argv[1], "plot") == 0) return plot_command(argc - 1, argv + 1);
        if (std::strcmp(argv[1], "--version") == 0) {
            write_version(stdout, "hapld");
            return 0;
        }
        std::fprintf(stderr, "hapld: unknown command '%s'\n", argv[1]);
        return 1;
    } catch (const Failure& failure) {
        report_failure(failure);
        return failure.status;
    } catch (const std::bad_alloc&) {
        std::fputs("hapld: out of memory\n", stderr);
        return 2;
    }
}
