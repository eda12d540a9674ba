// The commands of hapld besides `pairs`: each takes its own arguments, argv[0] being the
// command's name, and returns the exit status.
#pragma once

namespace hapld {

int stream_command(int argc, char** argv);
int plot_command(int argc, char** argv);

}  // namespace hapld
