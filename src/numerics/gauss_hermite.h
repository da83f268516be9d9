// Gauss-Hermite rules for expectations under a standard normal law.
#ifndef TARNWICK_NUMERICS_GAUSS_HERMITE_H
#define TARNWICK_NUMERICS_GAUSS_HERMITE_H

#include <vector>

namespace tarnwick {

// E f(U), U ~ N(0, 1), as sum_j exp(logWeights[j]) f(nodes[j]): exact for
// polynomials of degree up to 2 m - 1.
struct HermiteRule {
  std::vector<double> nodes;       // ascending
  std::vector<double> logWeights;  // the weights sum to 1
};

// The largest order HermiteRuleOf() makes.
constexpr int kMaxHermiteOrder = 256;

// The m-point rule, 1 <= m <= kMaxHermiteOrder, made on first use by
// Golub-Welsch. Throws std::invalid_argument for another m.
const HermiteRule& HermiteRuleOf(int m);

}  // namespace tarnwick

#endif
