// The OpenMP thread count of this process, for cohort workers and forked children.
#ifndef TARNWICK_ENTRY_THREADS_H
#define TARNWICK_ENTRY_THREADS_H

#include <Rinternals.h>

extern "C" {
// Internal: sets the number of OpenMP threads for later parallel regions when n
// is at least 1, and returns the number in force before (1 without OpenMP).
SEXP _tarnwick_SetThreads(SEXP nSEXP);
}

namespace tarnwick {

// Called once when the library loads: every process forked from this one
// starts with one OpenMP thread.
void OneThreadAfterFork();

}  // namespace tarnwick

#endif
