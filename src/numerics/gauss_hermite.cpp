// Product Gauss-Hermite rules from the eigen-decomposition of the Jacobi matrix.
#include <RcppArmadillo.h>

#include "numerics/gauss_hermite.h"

#include <cmath>
#include <stdexcept>

namespace tarnwick {

// Takes one-dimensional nodes and weights from the Jacobi matrix's eigenvalues and eigenvectors,
// then forms every combination across dimensions, adding log weights where the product rule
// multiplies weights.
NormalRule ProductHermiteRule(arma::uword dimension, arma::uword points) {
  if (dimension < 1 || points < 1) throw std::invalid_argument("a Hermite rule needs points");
  // probabilists' Hermite recurrence: off-diagonal sqrt(k)
  arma::mat jacobi(points, points, arma::fill::zeros);
  for (arma::uword k = 1; k < points; ++k) jacobi(k, k - 1) = jacobi(k - 1, k) = std::sqrt(k);
  arma::vec x;
  arma::mat v;
  arma::eig_sym(x, v, jacobi);
  // Eigenvectors have unit length and the normal law has mass 1, so these squared first components
  // already sum to 1.
  const arma::vec logW = arma::log(arma::square(v.row(0).t()));
  arma::uword total = 1;
  for (arma::uword d = 0; d < dimension; ++d) total *= points;
  NormalRule rule{arma::mat(dimension, total), arma::vec(total, arma::fill::zeros)};
  for (arma::uword k = 0; k < total; ++k) {
    // The digits of k in base points pick the nodes, dimension 0 fastest: with 3 points, k = 5
    // gives x(2), x(1).
    arma::uword rest = k;
    for (arma::uword d = 0; d < dimension; ++d) {
      const arma::uword at = rest % points;
      rest /= points;
      rule.nodes(d, k) = x(at);
      rule.logWeights(k) += logW(at);
    }
  }
  return rule;
}

}  // namespace tarnwick
