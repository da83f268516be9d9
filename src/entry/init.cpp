// Routine table and registration: .Call routines only, resolved by name only.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "entry/censored.h"
#include "entry/likelihood.h"
#include "entry/routines.h"
#include "entry/simulation.h"

namespace {

// Casting through void (*)(void) keeps -Wcast-function-type quiet.
template <typename F>
DL_FUNC Routine(F* f) {
  // R holds routines of every signature as one generic pointer type; F is deduced for each entry,
  // so the table needs no casts.
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

// Each number must equal the function's parameter count, which R tests at .Call: _tarnwick_PostW
// has 15, w and the fourteen inputs; _tarnwick_SummarisePosterior has 21, six leading arguments,
// the fourteen and censored. The null row ends the table, so new rows go above it.
const R_CallMethodDef kCallRoutines[] = {
    {"_tarnwick_Lspline", Routine(&_tarnwick_Lspline), 2},
    {"_tarnwick_GetLogMVNPdf", Routine(&_tarnwick_GetLogMVNPdf), 3},
    {"_tarnwick_PostW", Routine(&_tarnwick_PostW), 15},
    {"_tarnwick_VPostW", Routine(&_tarnwick_VPostW), 15},
    {"_tarnwick_IntegratePostW", Routine(&_tarnwick_IntegratePostW), 16},
    {"_tarnwick_IntegrateMeanPostW", Routine(&_tarnwick_IntegrateMeanPostW), 16},
    {"_tarnwick_ModelConstants", Routine(&_tarnwick_ModelConstants), 0},
    {"_tarnwick_RebuildDesign", Routine(&_tarnwick_RebuildDesign), 4},
    {"_tarnwick_LogPostW", Routine(&_tarnwick_LogPostW), 16},
    {"_tarnwick_SummarisePosterior", Routine(&_tarnwick_SummarisePosterior), 21},
    {"_tarnwick_CheckPerson", Routine(&_tarnwick_CheckPerson), 17},
    {"_tarnwick_PrepareSeroconverters", Routine(&_tarnwick_PrepareSeroconverters), 2},
    {"_tarnwick_ProfiledLogLik", Routine(&_tarnwick_ProfiledLogLik), 4},
    {"_tarnwick_FullLogLik", Routine(&_tarnwick_FullLogLik), 3},
    {"_tarnwick_FreezeCensoredRule", Routine(&_tarnwick_FreezeCensoredRule), 2},
    {"_tarnwick_ThawCensoredRule", Routine(&_tarnwick_ThawCensoredRule), 1},
    {"_tarnwick_PriorQuantiles", Routine(&_tarnwick_PriorQuantiles), 5},
    {"_tarnwick_CensoredLogProbability", Routine(&_tarnwick_CensoredLogProbability), 7},
    {"_tarnwick_TrivariateLogCdf", Routine(&_tarnwick_TrivariateLogCdf), 3},
    {nullptr, nullptr, 0}};

}  // namespace

// R calls this on loading the library and finds it by its name, R_init_ followed by the library's
// name.
extern "C" void R_init_tarnwick(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallRoutines, nullptr, nullptr);
  // With FALSE, R does not search the library for symbols outside the table, so a new routine
  // needs a row there too.
  R_useDynamicSymbols(dll, FALSE);
}
