// The probability that three jointly normal values all lie below their
// bounds, on the log scale, as one integral of bivariate probabilities.
#ifndef TARNWICK_NUMERICS_TRIVARIATE_NORMAL_H
#define TARNWICK_NUMERICS_TRIVARIATE_NORMAL_H

#include <RcppArmadillo.h>

#include "numerics/normal_cdf.h"

namespace tarnwick {

// P(X <= b) for X ~ N(0, S), S 3 x 3. With x the first standardised value
// (the one of the smallest bound h1):
//   P = int_-Inf^h1 phi(x) Phi2(a2(x), a3(x); rho23.1) dx,
// by adaptive Gauss-Kronrod (21 points per piece, the piece of the largest
// error halved) over mvtdst's bivariate rule, which is deterministic, from a
// lower end L where Phi(L), a bound of the part below, is a small share of the
// target (that part taken as Phi(L) Phi2 at L). The error reported: the
// pieces' QUADPACK estimates, the bound of the part below, the bivariate
// rule's absolute error and the rounding, relative to P.
struct TrivariateResult {
  LogProbability probability;
  // whether the error is certified within the target; where it is not (a
  // correlation near +-1, a covariance that is not positive definite,
  // conditional probabilities too small for the bivariate rule's absolute
  // accuracy, or no convergence within kMaxPieces), the caller uses another
  // rule
  bool certified;
};

TrivariateResult TrivariateLogCdf(const double* bounds, const arma::mat& cov, double target);

}  // namespace tarnwick

#endif
