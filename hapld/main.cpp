// hapld: the front door. `hapld COMMAND [options]` hands the command's arguments to it.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/version.hpp"
#include "hapld/commands.hpp"
#include "hapld/pairs_command.hpp"

#include <cstdio>
#include <cstring>
#include <new>

namespace hapld {

namespace {

// `run` gets the arguments from the command's name on, so its argv[0] is that name.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// Both the help and the dispatch in main walk this table, so a new row is enough to list and run a
// command, in the order given here.
constexpr Command commands[] = {
    {"pairs", pairs_command, "LD between the variants of indexed VCF.gz/BCF files"},
    {"stream", stream_command, "LD between the loci of a stream of genotype records"},
    {"plot", plot_command, "draw an LD table as a heatmap"},
    {"matrix", matrix_command, "the square LD matrix of a region, as text or NumPy"},
    {"prune", prune_command, "the loci left when no two within a window are in LD"},
    {"clump", clump_command, "GWAS hits grouped around their strongest signal by LD"},
    {"decay", decay_command, "LD against distance, summed into bins, per group of samples"},
};

void write_help(std::FILE* out) {
    std::fputs("Usage: hapld COMMAND [options]\n"
               "       hapld COMMAND --help\n"
               "       hapld --help | --version\n"
               "\nCommands:\n",
               out);
    // Names are padded to 8 characters; one of 8 or more would run into its summary.
    for (const Command& command : commands) std::fprintf(out, "  %-8s%s\n", command.name, command.summary);
}

}  // namespace

}  // namespace hapld

using namespace hapld;

// The try covers the whole body, so a Failure thrown in a command ends here as its exit status,
// and running out of memory as 2.
int main(int argc, char** argv) try {
    if (argc < 2) {
        write_help(stderr);
        return 1;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
        write_help(stdout);
        // Output is buffered, so a full disk may show only at the flush; it then becomes status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) {
        write_version(stdout, "hapld");
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    for (const Command& command : commands)
        if (std::strcmp(name, command.name) == 0) {
            // Done once a command is matched and before it runs, so help, version and unknown
            // names skip it.
            choose_kernels("hapld");
            return command.run(argc - 1, argv + 1);
        }
    std::fprintf(stderr, "hapld: unknown command '%s' (see hapld --help)\n", name);
    return 1;
} catch (const Failure& failure) {
    report_failure(failure);
    return failure.status;
} catch (const std::bad_alloc&) {
    std::fputs("hapld: out of memory\n", stderr);
    return 2;
}
