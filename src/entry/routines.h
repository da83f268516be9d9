// The .Call entry points that R registers.
#ifndef TARNWICK_ENTRY_ROUTINES_H
#define TARNWICK_ENTRY_ROUTINES_H

#include <Rinternals.h>

#include "posterior/model_input_list.h"

// The fourteen model inputs as routine arguments, each after a comma: every
// routine that takes them has a leading argument.
#define TARNWICK_MODEL_INPUT_SEXP(T, name, how) , SEXP name##SEXP
#define TARNWICK_MODEL_INPUT_SEXPS TARNWICK_MODEL_INPUTS(TARNWICK_MODEL_INPUT_SEXP)

extern "C" {
// The library's interface.
SEXP _tarnwick_Lspline(SEXP valuesSEXP, SEXP knotsSEXP);
SEXP _tarnwick_GetLogMVNPdf(SEXP xSEXP, SEXP muSEXP, SEXP sigmaSEXP);
SEXP _tarnwick_PostW(SEXP wSEXP TARNWICK_MODEL_INPUT_SEXPS);
SEXP _tarnwick_VPostW(SEXP wsSEXP TARNWICK_MODEL_INPUT_SEXPS);
SEXP _tarnwick_IntegratePostW(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS);
SEXP _tarnwick_IntegrateMeanPostW(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS);

// Internal: the model constants, and one design rebuild ("cd4", "vl" or "re") for w.
SEXP _tarnwick_ModelConstants();
SEXP _tarnwick_RebuildDesign(SEXP kindSEXP, SEXP specSEXP, SEXP dataSEXP, SEXP wSEXP);

// The engine: log weights of one prepared person; censored flags its
// viral loads that are detection limits (logical, empty or one per viral load).
SEXP _tarnwick_LogPostW(SEXP wsSEXP TARNWICK_MODEL_INPUT_SEXPS, SEXP censoredSEXP);

// The engine: one person's posterior summaries.
SEXP _tarnwick_SummarisePosterior(SEXP lowerSEXP, SEXP upperSEXP, SEXP withinSEXP,
                                  SEXP probsSEXP, SEXP relTolSEXP, SEXP tailFromSEXP
                                  TARNWICK_MODEL_INPUT_SEXPS, SEXP censoredSEXP);

// The engine: the checks of its preparation only, for a person on [lower, upper];
// returns NULL.
SEXP _tarnwick_CheckPerson(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS,
                           SEXP censoredSEXP);
}

#endif
