// Product Gauss-Hermite rules for expectations under a standard normal law.
#ifndef TARNWICK_NUMERICS_GAUSS_HERMITE_H
#define TARNWICK_NUMERICS_GAUSS_HERMITE_H

#include <RcppArmadillo.h>

namespace tarnwick {

// E f(U), U ~ N(0, I_d), as sum_k exp(logWeights[k]) f(nodes.col(k)).
struct NormalRule {
  arma::mat nodes;  // d x points^d
  arma::vec logWeights;
};

// The rule with `points` nodes per dimension (exact for polynomials of degree
// up to 2 points - 1 in each coordinate), by Golub-Welsch.
NormalRule ProductHermiteRule(arma::uword dimension, arma::uword points);

}  // namespace tarnwick

#endif
