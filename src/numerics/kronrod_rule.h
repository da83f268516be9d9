// Gauss-Kronrod rules on one piece, for a weight and for w times it, with
// QUADPACK's error estimate.
#ifndef TARNWICK_NUMERICS_KRONROD_RULE_H
#define TARNWICK_NUMERICS_KRONROD_RULE_H

#include <cmath>

#include "numerics/numerical.h"

namespace tarnwick {

// One piece [lower, upper] after a rule: the integrals of the weight and of w
// times it, their error estimates, and the weight at the nodes.
struct KronrodPiece {
  double lower;
  double upper;
  double value;  // of the normalised weight
  double error;
  double meanValue;
  double meanError;
  // the rule applied to |weight| (and |w weight|) times the weight's relative
  // error: what the errors of the weight's own values may move the two integrals
  double weightError;
  double meanWeightError;
  bool atFloor;  // both error estimates at the rule's rounding floor
  double f[21];  // the normalised weight at the rule's nodes, by position (21-point rule)
};

namespace detail {

// QUADPACK's error estimate of a Kronrod result from its Gauss companion.
double KronrodError(double kronrod, double gauss, double absIntegral, double absDeviation,
                    bool* atFloor);

using Kronrod = Numer::QuadratureKronrod<double>;

// The dependency's tables of the 15- and 21-point rules.
template <int N>
struct Rule;
template <>
struct Rule<15> {
  static const auto& Abscissae() { return Kronrod::abscissaeGaussKronrod15; }
  static const auto& Weights() { return Kronrod::weightsGaussKronrod15; }
  static const auto& GaussWeights() { return Kronrod::weightsGauss15; }
};
template <>
struct Rule<21> {
  static const auto& Abscissae() { return Kronrod::abscissaeGaussKronrod21; }
  static const auto& Weights() { return Kronrod::weightsGaussKronrod21; }
  static const auto& GaussWeights() { return Kronrod::weightsGauss21; }
};

}  // namespace detail

// The N-point Gauss-Kronrod rule on [a, b] for the weight and for w times it,
// from the same N evaluations of weight(w) (weight.LastRelError() the
// relative error of each value). The (N - 1) / 2-point Gauss companion uses the
// odd nodes, and the centre when its number of points is odd.
template <int N, typename Weight>
KronrodPiece KronrodRule(Weight& weight, double a, double b) {
  const auto& x = detail::Rule<N>::Abscissae();
  const auto& wk = detail::Rule<N>::Weights();
  const auto& wg = detail::Rule<N>::GaussWeights();
  constexpr int kHalf = N / 2;
  const double half = 0.5 * (b - a);
  const double centre = 0.5 * (a + b);
  double f[N];
  double at[N];
  double relError[N];
  at[0] = centre;
  for (int j = 0; j < kHalf; ++j) {
    at[1 + j] = centre - half * x[j];
    at[1 + kHalf + j] = centre + half * x[j];
  }
  bool exact = true;
  for (int i = 0; i < N; ++i) {
    f[i] = weight(at[i]);
    relError[i] = weight.LastRelError();
    exact = exact && relError[i] == 0.0;
  }
  double weightError[2] = {0.0, 0.0};
  if (!exact) {
    auto add = [&](int i, double wk) {
      weightError[0] += wk * std::fabs(f[i]) * relError[i];
      weightError[1] += wk * std::fabs(at[i] * f[i]) * relError[i];
    };
    add(0, wk[kHalf]);
    for (int j = 0; j < kHalf; ++j) {
      add(1 + j, wk[j]);
      add(1 + kHalf + j, wk[j]);
    }
  }

  // [0]: the weight, [1]: w times the weight
  double kronrod[2], gauss[2] = {0.0, 0.0}, absIntegral[2];
  for (int m = 0; m < 2; ++m) {
    const double fc = m == 0 ? f[0] : at[0] * f[0];
    kronrod[m] = wk[kHalf] * fc;
    absIntegral[m] = std::fabs(kronrod[m]);
    if (kHalf % 2) gauss[m] = wg[kHalf / 2] * fc;
  }
  for (int j = 0; j < kHalf; ++j) {
    const double f1 = f[1 + j], f2 = f[1 + kHalf + j];
    const double g1 = at[1 + j] * f1, g2 = at[1 + kHalf + j] * f2;
    kronrod[0] += wk[j] * (f1 + f2);
    kronrod[1] += wk[j] * (g1 + g2);
    absIntegral[0] += wk[j] * (std::fabs(f1) + std::fabs(f2));
    absIntegral[1] += wk[j] * (std::fabs(g1) + std::fabs(g2));
    if (j % 2) {
      gauss[0] += wg[j / 2] * (f1 + f2);
      gauss[1] += wg[j / 2] * (g1 + g2);
    }
  }
  double result[2], error[2];
  bool floor[2];
  for (int m = 0; m < 2; ++m) {
    const double meanValue = 0.5 * kronrod[m];
    auto value = [&](int i) { return m == 0 ? f[i] : at[i] * f[i]; };
    double absDeviation = wk[kHalf] * std::fabs(value(0) - meanValue);
    for (int j = 0; j < kHalf; ++j) {
      absDeviation += wk[j] * (std::fabs(value(1 + j) - meanValue) +
                               std::fabs(value(1 + kHalf + j) - meanValue));
    }
    const double h = std::fabs(half);
    result[m] = kronrod[m] * half;
    error[m] = detail::KronrodError(kronrod[m] * h, gauss[m] * h, absIntegral[m] * h,
                            absDeviation * h, &floor[m]);
  }
  KronrodPiece piece{a, b, result[0], error[0], result[1], error[1], weightError[0] * std::fabs(half),
              weightError[1] * std::fabs(half), floor[0] && floor[1], {}};
  if (N == 21) {
    // by position: the nodes left of the centre, the centre, those right of it
    for (int j = 0; j < kHalf; ++j) {
      piece.f[j] = f[1 + j];
      piece.f[N - 1 - j] = f[1 + kHalf + j];
    }
    piece.f[kHalf] = f[0];
  }
  return piece;
}

}  // namespace tarnwick

#endif
