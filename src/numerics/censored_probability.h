// The probability that values with a low-rank-plus-diagonal normal
// distribution all lie below their bounds, on the log scale, by a product
// Gauss-Hermite rule over the random effects (Gauss-Legendre along one axis
// where that converges slowly).
#ifndef TARNWICK_NUMERICS_CENSORED_PROBABILITY_H
#define TARNWICK_NUMERICS_CENSORED_PROBABILITY_H

#include <RcppArmadillo.h>

#include <vector>

#include "numerics/normal_cdf.h"

namespace tarnwick {

// For k values x = Z u + e, u ~ N(m, P) (q effects), e ~ N(0, diag(s^2)):
//   P(x <= t) = E_u[prod_i Phi((t_i - z_i'u) / s_i)],
// an integral over the effects with a non-zero design column only (the rank
// of their covariance, at most k). The rule is centred at the mode of the log
// integrand and scaled by its curvature there, along the principal axes of
// the values' slopes (fewer nodes where the integrand hardly varies); its
// order rises until three successive orders agree: the last two to the
// target, and the two before them to ten times it where the differences
// decay (the error reported: the larger of the last difference and a tenth
// of the one before) or to the target where they do not (the larger
// difference). Where the
// product rule has not converged by order 28 along the widest axis (the
// integrand skewed along it), that axis is integrated line by line by
// Gauss-Legendre rules instead, with the same stopping rule. A search that
// runs out of orders or nodes first, its last differences not falling
// geometrically, reports the sum of the differences over the later half of
// its levels (its last ones wander or decay slowly there).
// Deterministic, for any k. Three values with correlated effects go to
// TrivariateLogCdf first.
class CensoredProbability {
 public:
  // The relative accuracy the rule promises: its orders stop once they agree
  // well inside it, so a summary of such weights is held to no tighter one.
  static constexpr double kFloor = 1e-7;

  // Workspace for k >= 1 values and q effects.
  CensoredProbability(arma::uword k, arma::uword q);

  // The agreement of successive orders that ends the search by default: well
  // inside the floor, at a fraction of the nodes a tighter one takes.
  static constexpr double kTarget = 5e-9;

  // Where a call's order search stopped: the level of its orders and whether
  // by the iterated rule (level -1: no call yet). A run of calls at nearby
  // arguments passes one along, so that each starts three levels below where
  // the last one stopped rather than at the lowest order.
  struct Start {
    int level = -1;
    bool iterated = false;
  };

  // bounds: t; z: k x q; sd: s, each > 0; mean, cov: m and P; target: the
  // agreement that ends the search (a tighter one for values that others
  // are read off); start: where to begin the search, updated to where it
  // stopped (null: from the lowest order).
  LogProbability Log(const arma::vec& bounds, const arma::mat& z, const arma::vec& sd,
                     const arma::vec& mean, const arma::mat& cov, double target = kTarget,
                     Start* start = nullptr);

  // Exactly three values go to TrivariateLogCdf first, falling back to the
  // rule where it cannot certify the target; false: the rule always.
  void UseClosedForms(bool use) { closedForms_ = use; }

 private:
  // log E[prod Phi((b_i - a_i'u) / s_i)] for u ~ N(0, I_r), A = factor_.
  LogProbability Integrate(double target, Start* start);
  // The same by Gauss-Legendre along the widest of the rule's axes, given its
  // axes (toU: from the rule's y to u - mode; spread: ascending) and the log
  // of the constant factor.
  LogProbability IterateWidest(double target, const arma::mat& toU, const arma::vec& spread,
                               double logConstant, Start* start);
  // The log integrand at u, with its gradient and negative Hessian when asked.
  double LogIntegrand(const double* u, double* gradient, arma::mat* curvature);

  arma::uword k_, q_, r_ = 0;
  arma::vec centred_;  // b = t - Z m
  arma::vec sd_;
  std::vector<arma::uword> used_;  // the effects with a non-zero design column
  arma::mat factor_;  // A: k x r, A A' = Z_used P_used Z_used'
  arma::mat shifted_;  // per value: (b_i - a_i'u_hat) / s_i, then the rule's slopes
  arma::vec mode_, trial_, gradient_;  // Newton's iterate, its trial step and gradient
  std::vector<int> index_;  // a node of the product rule, by its index per dimension
  std::vector<double> args_;  // per value, at a node
  // at a node of the product rule's other axes: u and the values' arguments
  // without the widest axis's part
  std::vector<double> partialU_, partialArgs_;
  bool closedForms_ = true;
};

}  // namespace tarnwick

#endif
