// How a failure ends the run: the message is written where the failure is found, then this
// is thrown so that every htslib handle on the way out is released before main returns.
#pragma once

struct RunFailure {
    int status;
};
