// Whether an output path would overwrite the input a program is reading.
#pragma once

namespace hapld {

// Whether `output_path` names the opened input file `input`, through any link. Only a regular
// file can be emptied by opening it for writing; a device named twice (/dev/null) is left alone.
bool output_is_input(int input, const char* output_path);

}  // namespace hapld
