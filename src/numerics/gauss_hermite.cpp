// Gauss-Hermite rules from the eigenvalues of the Jacobi matrix.
#include <RcppArmadillo.h>

#include "numerics/gauss_hermite.h"

#include "numerics/censored_lines.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnwick {

// The nodes are the eigenvalues of the Jacobi matrix of the probabilists'
// Hermite polynomials He_n; each weight is sqrt(2 pi) / sum_n p_n(x)^2 over the
// orthonormal p_0..p_(m-1), which keeps the far nodes' tiny weights accurate
// (the eigenvectors' first components would give them only to 1e-32
// absolute).
const HermiteRule& HermiteRuleOf(int m) {
  static std::vector<HermiteRule> rules(kMaxHermiteOrder + 1);
  if (m < 1 || m > kMaxHermiteOrder)
    throw std::invalid_argument("a Hermite rule of order " + std::to_string(m));
  HermiteRule& rule = rules[m];
  if (rule.nodes.empty()) {
    arma::mat jacobi(m, m, arma::fill::zeros);
    for (int j = 1; j < m; ++j) jacobi(j, j - 1) = jacobi(j - 1, j) = std::sqrt(j);
    arma::vec values;
    if (!arma::eig_sym(values, jacobi))
      throw std::runtime_error("Gauss-Hermite nodes: eigen-decomposition failed");
    for (int j = 0; j < m; ++j) {
      const double x = values[j];
      double before = 0.0, p = 1.0, squares = 1.0;
      for (int n = 1; n < m; ++n) {
        const double next = (x * p - std::sqrt(n - 1.0) * before) / std::sqrt(n);
        before = p;
        p = next;
        squares += p * p;
      }
      const double logWeight = kLogSqrt2Pi - std::log(squares);
      rule.scaled.push_back(logWeight + 0.5 * x * x);
      rule.largest = std::max(rule.largest, rule.scaled.back());
    }
    rule.nodes.assign(values.begin(), values.end());
  }
  return rule;
}

}  // namespace tarnwick
