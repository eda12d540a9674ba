/*
 * Matches the device and inode numbers of the two files; an output path that stat cannot look up
 * gives false.
 */
#include "common/same_file.hpp"

#include <sys/stat.h>

namespace hapld {

bool output_is_input(int input, const char* output_path) {
    struct stat in, out;
    if (::fstat(input, &in) != 0 || !S_ISREG(in.st_mode)) return false;
    return ::stat(output_path, &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

}  // namespace hapld
