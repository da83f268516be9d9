// A forked child must not enter a parallel region with more than one thread
// once the parent has run OpenMP threads: the child has none of them and would
// wait for them forever. One thread keeps the region on the calling thread.
#include "entry/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(_OPENMP) && !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

#if defined(_OPENMP) && !defined(_WIN32)
// Runs in the child right after fork(), on its only thread.
void ChildOneThread() { omp_set_num_threads(1); }
#endif

}  // namespace

SEXP _tarnwick_SetThreads(SEXP nSEXP) {
  const int n = Rf_asInteger(nSEXP);
#ifdef _OPENMP
  const int previous = omp_get_max_threads();
  if (n != NA_INTEGER && n >= 1) omp_set_num_threads(n);
#else
  const int previous = 1;
  (void)n;
#endif
  return Rf_ScalarInteger(previous);
}

namespace tarnwick {

// glibc drops the handler when the library is unloaded.
void OneThreadAfterFork() {
#if defined(_OPENMP) && !defined(_WIN32)
  pthread_atfork(nullptr, nullptr, &ChildOneThread);
#endif
}

}  // namespace tarnwick
