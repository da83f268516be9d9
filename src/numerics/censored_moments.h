// The probability that values with a normal random part lie below their
// limits, and the moments of that part given that they do, from one product
// Gauss-Hermite rule: what a likelihood's score needs beside its value.
#ifndef TARNWICK_NUMERICS_CENSORED_MOMENTS_H
#define TARNWICK_NUMERICS_CENSORED_MOMENTS_H

#include <RcppArmadillo.h>

#include <vector>

namespace tarnwick {

// For delta ~ N(0, P) (d effects) and k values' standardised distances to
// their limits a_j = c_j - z_j' delta:
//   log P = log E prod_j Phi(a_j),
// and under the law of delta weighted by prod_j Phi(a_j): E[delta],
// E[delta delta'], E[lambda_j] and E[lambda_j a_j] (lambda = phi / Phi).
struct CensoredMoments {
  double logP = 0.0;
  double relError = 0.0;  // the relative changes of P between the last orders that ended the search
  arma::vec mean;
  arma::mat second;
  arma::vec lambda, lambdaA;
};

// The integrand depends on delta only through the values' random part, of
// rank r <= min(k, d): the rule runs over those r directions (the others
// integrate out exactly), centred at the mode of the log integrand and scaled
// by its curvature, along the principal axes of the slopes (fewer nodes where
// the integrand hardly varies), its order raised until two successive changes
// of P are within the target. Where the product rule has not converged by
// order 28 along the widest axis (a sharp cut of the effects' law), that axis
// is integrated line by line by Gauss-Legendre rules instead. The moments are
// sums over the same nodes as P, so the score they give is that of the value
// the rule returns.
class CensoredMomentRule {
 public:
  // target: the agreement of successive orders that ends the search;
  // lowest: the lowest order along the widest axis.
  CensoredMomentRule(double target, arma::uword lowest);

  // Where a call's search stopped: the level of its orders, whether by the
  // iterated rule (level -1: no call yet), the rank of the values' random
  // part and the order along each of its axes there (widest last; the
  // iterated rule's last is its Gauss-Legendre order per side). Calls at
  // nearby arguments pass one along, so that each starts a level below it,
  // where the first change alone may end the search (the last one saw three
  // levels agree).
  struct Start {
    int level = -1;
    bool iterated = false;
    arma::uword rank = 0;
    std::vector<int> orders;
  };

  // centre: c (k); loads: z_j in columns (d x k); cov: P (d x d, positive
  // semi-definite; a ridge where it is singular to rounding); moments:
  // whether to fill them; start: where to begin, updated to where the search
  // stopped (null: from the lowest order).
  // std::runtime_error when P has no square root.
  void Compute(const arma::vec& centre, const arma::mat& loads, const arma::mat& cov,
               bool moments, Start* start, CensoredMoments& out);

  // The rule at the set-up a search reached (`at`, as Compute() left it)
  // alone: no search, so that at nearby arguments the nodes, still centred
  // at the mode and scaled by its curvature, move smoothly with them (the
  // mode, a line's top and its ends are Newton's from fixed starts, to
  // convergence, at every call).
  // relError is NaN (no orders compared). Where the rank of the values'
  // random part is not `at`'s (or `at` holds no search), a search from the
  // lowest order.
  void ComputeAt(const arma::vec& centre, const arma::mat& loads, const arma::mat& cov,
                 bool moments, const Start& at, CensoredMoments& out);

 private:
  // Compute() (start: where to begin, updated) or ComputeAt() (fixed).
  void Run(const arma::vec& centre, const arma::mat& loads, const arma::mat& cov, bool moments,
           Start* start, const Start* fixed, CensoredMoments& out);
  // The moments over the last nodes made (out.logP their log sum) of k
  // values; u and root as Run() decomposed the values' random part, of rank r.
  void Moments(arma::uword k, const arma::mat& u, const arma::mat& root, arma::uword r,
               std::size_t count, CensoredMoments& out) const;

  // room for count nodes of k values
  void Reserve(std::size_t count, arma::uword k);

  double target_;
  int first_ = 0;
  std::vector<double> exponents_;
  arma::mat nodes_;  // u at the last level's nodes, r x count
  // the values' arguments a_j and Phi(a_j) at those nodes, k per node
  std::vector<double> arguments_, phis_;
};

}  // namespace tarnwick

#endif
