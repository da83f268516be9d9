// Call frame of the routine the simulations use.
#ifndef TARNWICK_ENTRY_SIMULATION_H
#define TARNWICK_ENTRY_SIMULATION_H

#include <Rinternals.h>

// Quantile probs[k] of the prior term of row k of rows (persons x terms), on
// the grid w with power (priorOffset + w)^priorShape.
extern "C" SEXP _tarnwick_PriorQuantiles(SEXP w, SEXP power, SEXP rows, SEXP coef, SEXP probs);

#endif
