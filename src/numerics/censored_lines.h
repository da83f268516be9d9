// What the censored values' two rules share: log Phi and the Mills ratio,
// products of Phi's kept from underflow, Gauss-Legendre rules, and one line
// of the iterated rule with its top and ends.
#ifndef TARNWICK_NUMERICS_CENSORED_LINES_H
#define TARNWICK_NUMERICS_CENSORED_LINES_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tarnwick {

// log(2 pi) / 2
constexpr double kLogSqrt2Pi = 0.9189385332046727;
constexpr double kRootHalf = 0.7071067811865476;

// Phi(x) is multiplied above kLinearBelow (at least 2.7e-89 there, and
// quicker than adding logs) and taken from logs below; products are taken to
// logs before they could underflow. Above kPhiOne, 1 - Phi(x) < 1e-21: Phi(x)
// is 1 for any number of values.
constexpr double kLinearBelow = -20.0;
constexpr double kSmallProduct = 1e-200;
constexpr double kPhiOne = 9.5;

// Newton on a concave log integrand: steps and halvings allowed, and the step
// length (in standard deviations) counted as converged.
constexpr int kNewtonSteps = 100;
constexpr int kHalvings = 40;
constexpr double kConverged = 1e-10;

// Orders per side of the iterated rule's Gauss-Legendre rules, in turn.
constexpr int kLineOrders[] = {6, 8, 11, 14, 17, 20, 24, 28, 34, 40, 48, 56, 64};
constexpr int kLineLevels = static_cast<int>(sizeof kLineOrders / sizeof kLineOrders[0]);

// log Phi(x): from erfc, accurate to a few ulps, where it is quick; R's
// pnorm in the far lower tail.
inline double LogPhi(double x) {
  if (x > 0.0) return std::log1p(-0.5 * std::erfc(x * kRootHalf));
  if (x > kLinearBelow) return std::log(0.5 * std::erfc(-x * kRootHalf));
  return R::pnorm(x, 0.0, 1.0, 1, 1);
}

inline double Phi(double x) {
  return x > 0.0 ? 1.0 - 0.5 * std::erfc(x * kRootHalf) : 0.5 * std::erfc(-x * kRootHalf);
}

// phi(x) / Phi(x) from log Phi(x), finite far in the lower tail.
inline double MillsRatioFromLog(double x, double logPhi) {
  return std::exp(R::dnorm(x, 0.0, 1.0, 1) - logPhi);
}

// phi(x) / Phi(x): from Phi itself above kLinearBelow, from logs below.
inline double MillsRatio(double x) {
  if (x > kLinearBelow) return std::exp(-0.5 * x * x - kLogSqrt2Pi) / (0.5 * std::erfc(-x * kRootHalf));
  return std::exp(R::dnorm(x, 0.0, 1.0, 1) - R::pnorm(x, 0.0, 1.0, 1, 1));
}

// prod_i Phi(x_i) over x_i = alpha_i - beta_i t (beta null: t's term left
// out) as the product returned times exp(*logs), *logs given the log of a
// factor: tiny Phi's, and products before they could underflow, join *logs.
inline double ProductPhi(const double* alpha, const double* beta, double t, arma::uword k,
                         double* logs) {
  double product = 1.0;
  for (arma::uword i = 0; i < k; ++i) {
    const double x = alpha[i] - (beta ? beta[i] * t : 0.0);
    if (x > kPhiOne) continue;
    if (x > kLinearBelow) {
      product *= Phi(x);
      if (product < kSmallProduct) {
        *logs += std::log(product);
        product = 1.0;
      }
    } else {
      *logs += LogPhi(x);
    }
  }
  return product;
}

// sum_i log Phi(x_i), x_i as in ProductPhi, by one log of the product of the
// Phi's where they are not tiny.
inline double SumLogPhi(const double* alpha, const double* beta, double t, arma::uword k) {
  double logs = 0.0;
  const double product = ProductPhi(alpha, beta, t, k, &logs);
  return logs + std::log(product);
}

// log sum exp(v[0..n))
inline double LogSumExp(const std::vector<double>& v, std::size_t n) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) top = std::max(top, v[j]);
  if (!std::isfinite(top)) return top;
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += std::exp(v[j] - top);
  return top + std::log(sum);
}

// Nodes in [-1, 1], weights and their logs of the m-point Gauss-Legendre
// rule, m one of kLineOrders, by Golub-Welsch (its weights are never small
// enough to lose accuracy); made once.
struct LegendreNodes {
  std::vector<double> nodes, weights, logWeights;
};
const LegendreNodes& LegendreRule(int m);

// One line of an iterated rule: over t, the log integrand
//   h(t) = -|p + q t|^2 / 2 + sum_i log Phi(alpha_i - beta_i t),
// strictly concave (|q| > 0). The two rules take h's terms in their own
// order, which the last two members choose (each rule's results stay as they
// were).
struct Line {
  const double *p, *q, *alpha, *beta;
  arma::uword r, k;
  // the slope's Mills ratios from log Phi (MillsRatioFromLog), or from Phi
  // itself (MillsRatio)
  bool millsFromLog = true;
  // h alone: the log Phi's summed apart and then added to the quadratic, or
  // each joining the quadratic's sum in turn
  bool logsApart = true;

  // h(t), with h'(t) and a bound of h''(t) (each log Phi's bend clamped to
  // [-1, 0]) where slope is given.
  double At(double t, double* slope, double* bend) const;

  // exp(h(t) - ref), ref at least h's largest value, with one exp and no log.
  double Relative(double t, double ref) const;

  // The largest value, by Newton from *t with step halving; *t: where.
  double Top(double* t) const;

  // A point beyond the top (at `at`, h'' there: bend) at `side` (+1 or -1)
  // where h is at most `level`, by Newton on h - level from a point outside
  // (concavity keeps every iterate outside); *slope: h' there.
  double Beyond(double top, double at, double bend, int side, double level, double* slope) const;
};

// At and Relative are inline: the Gauss-Legendre sums call them per node.
inline double Line::At(double t, double* slope, double* bend) const {
  double value = 0.0, d = 0.0, dd = 0.0;
  for (arma::uword j = 0; j < r; ++j) {
    const double u = p[j] + q[j] * t;
    value -= 0.5 * u * u;
    d -= q[j] * u;
    dd -= q[j] * q[j];
  }
  if (!slope) {
    if (logsApart) return value + SumLogPhi(alpha, beta, t, k);
    const double product = ProductPhi(alpha, beta, t, k, &value);
    return value + std::log(product);
  }
  for (arma::uword i = 0; i < k; ++i) {
    const double x = alpha[i] - beta[i] * t;
    const double logPhi = LogPhi(x);
    value += logPhi;
    const double lambda = millsFromLog ? MillsRatioFromLog(x, logPhi) : MillsRatio(x);
    d -= beta[i] * lambda;
    dd -= beta[i] * beta[i] * std::min(1.0, std::max(0.0, lambda * (x + lambda)));
  }
  *slope = d;
  if (bend) *bend = dd;
  return value;
}

inline double Line::Relative(double t, double ref) const {
  double value = -ref;
  for (arma::uword j = 0; j < r; ++j) {
    const double u = p[j] + q[j] * t;
    value -= 0.5 * u * u;
  }
  const double product = ProductPhi(alpha, beta, t, k, &value);
  return std::exp(value) * product;
}

}  // namespace tarnwick

#endif
