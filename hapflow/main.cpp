// hapflow: LD between the loci of a genotype record stream, paired within 100000 positions.
#include "hapflow/fatal.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// Whether `output_path` names the opened input file, through any link. Only a regular file
// can be emptied by opening it for writing; a device named twice (/dev/null) is left alone.
bool output_is_input(int input, const char* output_path) {
    struct stat in, out;
    if (::fstat(input, &in) != 0 || !S_ISREG(in.st_mode)) return false;
    return ::stat(output_path, &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

int run_hapflow(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "Usage:  %s [input_file output_file]\n", argc > 0 ? argv[0] : "hapflow");
        return 1;
    }
    int input = STDIN_FILENO;
    FILE* output = stdout;
    if (argc == 3) {
        // The output is opened only once the input is, so a bad input leaves no file behind.
        input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        if (input < 0) fail_with_perror("Could not open input file", 1);
        if (output_is_input(input, argv[2])) {
            std::fprintf(stderr, "Output file is the input file: %s\n", argv[2]);
            throw StreamFailure{1};
        }
        output = std::fopen(argv[2], "w");
        if (!output) fail_with_perror("Could not open output file", 1);
    }
    RecordReader reader = make_record_reader(input);
    process_stream(reader, argc == 3, output);
    close_output(output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_hapflow(argc, argv);
    } catch (const StreamFailure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("Could not allocate memory");
        return 2;
    }
}
