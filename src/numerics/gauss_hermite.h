// Gauss-Hermite rules for integrals over the real line.
#ifndef TARNWICK_NUMERICS_GAUSS_HERMITE_H
#define TARNWICK_NUMERICS_GAUSS_HERMITE_H

#include <limits>
#include <vector>

namespace tarnwick {

// The integral of f over the real line as sum_j exp(scaled[j]) f(nodes[j]),
// scaled[j] the log of the node's weight for exp(-x^2 / 2) plus nodes[j]^2 / 2:
// exact where f(x) exp(x^2 / 2) is a polynomial of degree up to 2 m - 1 (for
// an expectation under N(0, 1), the terms less log(2 pi) / 2 each).
struct HermiteRule {
  std::vector<double> nodes;  // ascending
  std::vector<double> scaled;
  double largest = -std::numeric_limits<double>::infinity();  // of scaled
};

// The largest order HermiteRuleOf() makes.
constexpr int kMaxHermiteOrder = 256;

// The m-point rule, 1 <= m <= kMaxHermiteOrder, made on first use by
// Golub-Welsch. Throws std::invalid_argument for another m.
const HermiteRule& HermiteRuleOf(int m);

}  // namespace tarnwick

#endif
