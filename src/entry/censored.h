// Call frames of the censored values' probabilities, for the tests.
#ifndef TARNWICK_ENTRY_CENSORED_H
#define TARNWICK_ENTRY_CENSORED_H

#include <Rinternals.h>

// c(log P, relError) of CensoredProbability for bounds (k), z (k x q), sd (k),
// mean (q) and cov (q x q) at target; closed: TRUE to try the trivariate route
// for three values.
extern "C" SEXP _tarnwick_CensoredLogProbability(SEXP bounds, SEXP z, SEXP sd, SEXP mean,
                                                 SEXP cov, SEXP target, SEXP closed);

// c(log P, relError, certified) of TrivariateLogCdf for bounds (3) and cov (3 x 3).
extern "C" SEXP _tarnwick_TrivariateLogCdf(SEXP bounds, SEXP cov, SEXP target);

#endif
