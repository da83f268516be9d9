// The normal distribution function of a vector on the log scale,
// log P(X <= upper) for X ~ N(0, S), with an estimate of its error.
#ifndef TARNWICK_NUMERICS_NORMAL_CDF_H
#define TARNWICK_NUMERICS_NORMAL_CDF_H

#include <RcppArmadillo.h>

#include <vector>

namespace tarnwick {

struct LogProbability {
  double value;  // log P; -Inf when P underflows
  double relError;  // estimated relative error of P (0 when P underflows)
};

// One dimension: R's pnorm on the log scale, exact to rounding. Two and more:
// mvtnorm's mvtdst (Genz's method; in dimension 2 a bivariate rule, exact to
// about 1e-15 absolute, from 3 on, and for a bivariate probability below
// 1e-12, a randomised lattice rule asked for relative error 1e-3), whose error
// estimate, at 99% confidence, becomes relError. The lattice rule draws from
// R's generator: each call starts from the same fixed seed, so a probability
// is reproducible and does not depend on the calls before it, and the
// caller's random-number state is restored afterwards.
class NormalCdf {
 public:
  // Workspace for dimension k >= 1.
  explicit NormalCdf(arma::uword k);

  // upper: k finite bounds; cov: k x k symmetric, positive variances.
  // std::runtime_error when mvtdst cannot use cov.
  LogProbability Log(const arma::vec& upper, const arma::mat& cov);

 private:
  int k_;
  std::vector<double> lower_, upper_, corr_, delta_;
  std::vector<int> infin_;
};

// P(X1 <= h1, X2 <= h2) for standard normals of correlation rho, |rho| <= 1,
// by mvtdst's deterministic bivariate rule (Genz's): exact to about 1e-15
// absolute (kBivariateError), not relative. Bounds beyond +-40 count as
// certain or impossible.
double BivariateNormal(double h1, double h2, double rho);

// A bound of BivariateNormal's absolute error.
constexpr double kBivariateError = 2e-15;

}  // namespace tarnwick

#endif
