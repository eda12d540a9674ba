// The commands of hapld besides `pairs`, each called by the dispatch with its own arguments
// (argv[0] is the command's name). Each returns the exit status of a finished run and throws
// Failure for a run that fails, its message starting with "hapld COMMAND: ".
#pragma once

#include <atomic>

namespace hapld {

int stream_command(int argc, char** argv);
int plot_command(int argc, char** argv);
int matrix_command(int argc, char** argv);
int prune_command(int argc, char** argv);
int clump_command(int argc, char** argv);
int decay_command(int argc, char** argv);

// The runs of prune, clump and decay for a caller in the same process (the Python module):
// the command's run on the same arguments, every failure thrown as Failure with the command's
// message and status, nothing reported. Setting `cancel` (from another thread) stops the run:
// Failure{130, "interrupted"}. check_*_arguments reads the arguments as the command
// does and nothing more: the command's refusal is thrown before anything is opened.
void run_prune_command(int argc, char** argv, const std::atomic<bool>* cancel);
void run_clump_command(int argc, char** argv, const std::atomic<bool>* cancel);
void run_decay_command(int argc, char** argv, const std::atomic<bool>* cancel);
void check_prune_arguments(int argc, char** argv);
void check_clump_arguments(int argc, char** argv);
void check_decay_arguments(int argc, char** argv);

// hapld plot --decay (decay_plot.cpp): whether the arguments ask for it, and the run.
bool asks_decay_plot(int argc, char** argv);
int decay_plot_command(int argc, char** argv);

}  // namespace hapld
