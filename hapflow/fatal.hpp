// How hapflow ends on a failure: every failure ends the run at once with its status.
#pragma once

// Writes `text` with perror (text, colon, the current error's description) and exits.
[[noreturn]] void fail_with_perror(const char* text, int status);
