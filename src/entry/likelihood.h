// The .Call routines of the seroconverter fit.
#ifndef TARNWICK_ENTRY_LIKELIHOOD_H
#define TARNWICK_ENTRY_LIKELIHOOD_H

#include <Rinternals.h>

extern "C" {
// An external pointer to the prepared rows (a list as seroconverterRows() makes it).
SEXP _tarnwick_PrepareSeroconverters(SEXP rowsSEXP, SEXP hermitePointsSEXP);
// The profiled REML or ML criterion at theta: list(logLik, gradient, beta, hInverse, sigma2).
SEXP _tarnwick_ProfiledLogLik(SEXP preparedSEXP, SEXP thetaSEXP, SEXP remlSEXP,
                              SEXP gradientSEXP);
// The ML log-likelihood at phi, with its gradient as attribute "gradient" when asked.
SEXP _tarnwick_FullLogLik(SEXP preparedSEXP, SEXP phiSEXP, SEXP gradientSEXP);
// Holds each unit's censored rule at the orders its search reaches at phi
// (until thawed, FullLogLik searches none): list(logLik, gradient, level,
// iterated, nodes), the last three per unit (NA without censored values).
SEXP _tarnwick_FreezeCensoredRule(SEXP preparedSEXP, SEXP phiSEXP);
// Lets the censored rules search their orders again.
SEXP _tarnwick_ThawCensoredRule(SEXP preparedSEXP);
}

#endif
