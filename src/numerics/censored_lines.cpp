/*
 * Builds the Gauss-Legendre tables and finds where a line's log integrand peaks and where it has
 * fallen to a given level. Top comes first: its value and position, with the bend there, give
 * Beyond its starting point. Both rely on the integrand being strictly concave.
 */
#include "numerics/censored_lines.h"

#include <stdexcept>

namespace tarnwick {

namespace {

// Newton steps along a line, and steps outwards looking for its ends.
constexpr int kLineSteps = 60;

}  // namespace

const LegendreNodes& LegendreRule(int m) {
  static const std::vector<LegendreNodes> rules = [] {
    // Indexed by order, so entries for orders not in kLineOrders stay empty.
    std::vector<LegendreNodes> all(kLineOrders[kLineLevels - 1] + 1);
    for (int level = 0; level < kLineLevels; ++level) {
      const int n = kLineOrders[level];
      arma::mat jacobi(n, n, arma::fill::zeros);
      // The eigenvalues of this symmetric tridiagonal matrix are the nodes; 2, the length of [-1,
      // 1], times an eigenvector's squared first entry is the weight.
      for (int j = 1; j < n; ++j) jacobi(j, j - 1) = jacobi(j - 1, j) = j / std::sqrt(4.0 * j * j - 1.0);
      arma::vec values;
      arma::mat vectors;
      if (!arma::eig_sym(values, vectors, jacobi))
        throw std::runtime_error("Gauss-Legendre nodes: eigen-decomposition failed");
      for (int j = 0; j < n; ++j) {
        all[n].nodes.push_back(values[j]);
        all[n].weights.push_back(2.0 * vectors(0, j) * vectors(0, j));
        all[n].logWeights.push_back(std::log(2.0 * vectors(0, j) * vectors(0, j)));
      }
    }
    return all;
  }();
  return rules[m];
}

double Line::Top(double* t) const {
  double slope = 0.0, bend = 0.0;
  double current = At(*t, &slope, &bend);
  for (int it = 0; it < kLineSteps; ++it) {
    // Capping bend below zero keeps the step uphill and the division finite.
    const double step = -slope / std::min(bend, -1e-300);
    double scale = 1.0, next = current;
    for (int h = 0; h < kHalvings; ++h, scale *= 0.5) {
      next = At(*t + scale * step, nullptr, nullptr);
      if (next >= current) break;
    }
    if (!(next >= current)) break;
    *t += scale * step;
    current = At(*t, &slope, &bend);
    if (std::fabs(scale * step) < kConverged) break;
  }
  return current;
}

double Line::Beyond(double top, double at, double bend, int side, double level,
                    double* slope) const {
  // The parabola at the top gives the first guess: a fall of 25 with bend -1 starts 7.07 away.
  double t = at + side * std::sqrt(2.0 * (top - level) / std::max(-bend, 1e-300));
  double value = At(t, slope, nullptr);
  for (int it = 0; it < kLineSteps && value > level; ++it) {
    // Doubles the distance from the top, or adds 1 if that is more.
    t += side * std::max(1.0, t * side - at * side);  // not yet outside: further out
    value = At(t, slope, nullptr);
  }
  for (int it = 0; it < 8 && value < level - 1.0 && *slope * side < 0.0; ++it) {
    // A concave function lies below its tangent, so where the tangent reaches level, h is at most
    // level.
    const double next = t + (level - value) / *slope;
    double s = 0.0;
    const double v = At(next, &s, nullptr);
    if (!(v <= level)) break;  // rounding: keep the point outside
    t = next;
    value = v;
    *slope = s;
  }
  return t;
}

}  // namespace tarnwick
