/*
 * Parsing only records a refused value, and answer_common_options ends the run for it later, so
 * --help or --version is still answered when a bad value stands beside it.
 */
#include "common/command_line.hpp"

#include "common/failure.hpp"
#include "common/min_r2.hpp"
#include "common/threads.hpp"

namespace hapld {

// Keeps the pointer, not a copy: the text must live until answer_common_options has run.
void take_min_r2(CommonOptions& options, const char* text) {
    options.bad_min_r2 = read_min_r2(text, options.min_r2) ? nullptr : text;
}

void take_threads(CommonOptions& options, const char* text) {
    options.bad_threads = read_threads(text, options.threads) ? nullptr : text;
}

bool answer_common_options(const CommonOptions& options, const char* invoked, const ProgramText& text) {
    if (options.help) {
        text.write_help(stdout, invoked);
        return true;
    }
    if (options.version) {
        text.write_version(stdout);
        return true;
    }
    // fail throws, so when both values were refused only this one is reported.
    if (options.bad_min_r2) fail(1, "%s: --min-r2 takes a number from 0 to 1, not '%s'\n", invoked, options.bad_min_r2);
    if (options.bad_threads) {
        fail(1, "%s: --threads takes a whole number from 1 to %d, not '%s'\n", invoked, max_threads, options.bad_threads);
    }
    return false;
}

}  // namespace hapld
