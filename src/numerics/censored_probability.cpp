// Orthant probabilities of low-rank-plus-diagonal normals by a Gauss-Hermite
// product rule centred at the integrand's mode.
#include "numerics/censored_probability.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "numerics/censored_lines.h"
#include "numerics/gauss_hermite.h"
#include "numerics/trivariate_normal.h"

namespace tarnwick {

namespace {

// The orders tried per dimension, in turn; a rule of more than kMaxNodes
// points is not tried.
constexpr int kOrders[] = {4,  6,  8,  11, 14,  17,  20,  24,  28, 34,
                       40, 48, 64, 80, 100, 128, 160, 200, 256};
constexpr double kMaxNodes = 1e5;

// With two or more dimensions, a product rule that has not converged by this
// order along the widest axis gives way to the iterated rule (IterateWidest).
constexpr int kProductOrders = 28;

// The iterated rule integrates each line over the stretch where its log
// integrand lies within kDrop of its largest value; the log-concave tails
// beyond are bounded and counted in the error (some 1e-14 of a line at a fall
// of 30, where 40 took a quarter more points for the same agreement).
constexpr double kDrop = 30.0;

// A search given where the last one stopped starts this many levels below
// it, so that it may stop a level lower (two below, it could never stop
// lower than the highest level of the run so far).
constexpr int kStartBelow = 3;

// The first level of a search, given where the last one stopped.
int FirstLevel(const CensoredProbability::Start* start, bool iterated) {
  if (!start || start->level < 0 || start->iterated != iterated) return 0;
  return std::max(0, start->level - kStartBelow);
}

// A search stops at a level whose difference from the one before is within
// the target and smaller than the difference before it, which need only be
// within this multiple of the target: the differences decaying, the last
// level's error is taken as the larger of its difference and this share of
// the one before (not every axis grows at every level, so the last difference
// alone may miss an axis), and the level that would only confirm it is not
// computed. Without the decay both differences must be within the target.
constexpr double kDecayingWithin = 10.0;

// The error of a level, given its difference from the one before (last) and
// that one's from its own predecessor (before); whether the search stops there.
bool Stop(double last, double before, double target, double* error) {
  const bool decaying = last < before;
  *error = decaying ? std::max(last, before / kDecayingWithin) : std::max(last, before);
  return *error <= target;
}

// A search that ends without meeting Stop (out of orders or nodes) has not
// converged. Where its last three differences fell by at least kGeometric
// each, the rest of the series is below the last one and Stop's error stands;
// otherwise its last differences need not bound its error (they wander, or
// decay slowly where the integrand has sharp edges: 2 to 12 times short on
// pairs of nearly opposite values) and it reports the sum of the differences
// over the later half of the levels it ran.
constexpr double kGeometric = 3.0;

double Unfinished(const std::vector<double>& differences) {
  const std::size_t n = differences.size();
  if (n == 0) return std::numeric_limits<double>::infinity();
  if (n >= 3 && differences[n - 3] >= kGeometric * differences[n - 2] &&
      differences[n - 2] >= kGeometric * differences[n - 1])
    return 0.0;
  double sum = 0.0;
  for (std::size_t j = n / 2; j < n; ++j) sum += differences[j];
  return sum;
}

// The sum's own rounding, always part of the error reported.
constexpr double kRounding = 1e-15;

// Eigenvalues of the effects' covariance below this share of the largest
// add nothing.
constexpr double kRankTolerance = 1e-13;

static_assert(kOrders[sizeof kOrders / sizeof kOrders[0] - 1] <= kMaxHermiteOrder,
              "an order beyond the Hermite rules made");

}  // namespace

CensoredProbability::CensoredProbability(arma::uword k, arma::uword q)
    : k_(k), q_(q), centred_(k), sd_(k), args_(k), partialArgs_(k) {
  if (k == 0) throw std::invalid_argument("CensoredProbability: no values");
  const arma::uword most = std::min(k, q);
  used_.reserve(q);
  factor_.set_size(k, most);
  shifted_.set_size(k, most + 1);
  mode_.set_size(most);
  trial_.set_size(most);
  gradient_.set_size(most);
  index_.resize(most);
  partialU_.resize(most);
}

LogProbability CensoredProbability::Log(const arma::vec& bounds, const arma::mat& z,
                                        const arma::vec& sd, const arma::vec& mean,
                                        const arma::mat& cov, double target, Start* start) {
  if (bounds.n_elem != k_ || sd.n_elem != k_ || z.n_rows != k_ || z.n_cols != q_ ||
      mean.n_elem != q_ || cov.n_rows != q_ || cov.n_cols != q_)
    throw std::logic_error("CensoredProbability: sizes differ from those it was prepared for");
  used_.clear();
  for (arma::uword l = 0; l < q_; ++l) {
    bool nonZero = false;
    for (arma::uword i = 0; i < k_ && !nonZero; ++i) nonZero = z(i, l) != 0.0;
    if (nonZero && cov(l, l) > 0.0) used_.push_back(l);
  }
  for (arma::uword i = 0; i < k_; ++i) {
    double s = bounds[i];
    for (arma::uword l = 0; l < q_; ++l) s -= z(i, l) * mean[l];
    centred_[i] = s;
    sd_[i] = sd[i];
  }

  // The effects' part of the values' covariance as A A', A with as few
  // columns as its rank: over the effects used, or over the values if fewer.
  const arma::uword s = used_.size();
  arma::vec lambda;
  arma::mat vectors;
  arma::mat part;
  if (k_ <= s) {
    part.set_size(k_, k_);
    for (arma::uword i = 0; i < k_; ++i)
      for (arma::uword j = 0; j <= i; ++j) {
        double c = 0.0;
        for (arma::uword l : used_)
          for (arma::uword m : used_) c += z(i, l) * cov(l, m) * z(j, m);
        part(i, j) = part(j, i) = c;
      }
  } else {
    part.set_size(s, s);
    for (arma::uword a = 0; a < s; ++a)
      for (arma::uword b = 0; b < s; ++b) part(a, b) = cov(used_[a], used_[b]);
  }
  r_ = 0;
  if (k_ == 1) {
    // one value: its whole variance, and Phi exactly
    sd_[0] = std::sqrt(sd_[0] * sd_[0] + part(0, 0));
  } else if (k_ == 2) {
    // two: diag(d) + a a' with d > 0 (a one-factor form exists for any 2 x 2
    // covariance), so one dimension
    const double c11 = sd_[0] * sd_[0] + part(0, 0), c22 = sd_[1] * sd_[1] + part(1, 1);
    const double c12 = part(0, 1);
    if (c12 != 0.0) {
      const double a1 = std::copysign(std::sqrt(std::fabs(c12) * std::sqrt(c11 / c22)), c12);
      const double a2 = c12 / a1;
      factor_(0, 0) = a1;
      factor_(1, 0) = a2;
      sd_[0] = std::sqrt(c11 - a1 * a1);
      sd_[1] = std::sqrt(c22 - a2 * a2);
      r_ = 1;
    } else {
      sd_[0] = std::sqrt(c11);
      sd_[1] = std::sqrt(c22);
    }
  } else if (part.n_rows > 0) {
    if (!arma::eig_sym(lambda, vectors, part))
      throw std::runtime_error("the censored values' covariance cannot be decomposed");
    const double largest = lambda.max();
    for (arma::uword j = 0; j < lambda.n_elem; ++j) {
      if (!(lambda[j] > kRankTolerance * largest)) continue;
      const double root = std::sqrt(lambda[j]);
      for (arma::uword i = 0; i < k_; ++i) {
        double v = 0.0;
        if (k_ <= s) {
          v = vectors(i, j);
        } else {
          for (arma::uword a = 0; a < s; ++a) v += z(i, used_[a]) * vectors(a, j);
        }
        factor_(i, r_) = v * root;
      }
      ++r_;
    }
  }
  for (arma::uword i = 0; i < k_; ++i)
    if (!(sd_[i] > 0.0) || !std::isfinite(sd_[i]) || !std::isfinite(centred_[i]))
      throw std::runtime_error("the censored values' conditional distribution is not usable");
  // three values: a trivariate normal probability, by one integral of
  // bivariate ones where that is certified within the target
  if (k_ == 3 && r_ > 0 && closedForms_) {
    arma::mat cov3 = factor_.cols(0, r_ - 1) * factor_.cols(0, r_ - 1).t();
    for (arma::uword i = 0; i < 3; ++i) cov3(i, i) += sd_[i] * sd_[i];
    const TrivariateResult closed = TrivariateLogCdf(centred_.memptr(), cov3, target);
    if (closed.certified) return closed.probability;
  }
  return Integrate(target, start);
}

double CensoredProbability::LogIntegrand(const double* u, double* gradient,
                                         arma::mat* curvature) {
  double value = 0.0;
  for (arma::uword j = 0; j < r_; ++j) {
    value -= 0.5 * u[j] * u[j];
    if (gradient) gradient[j] = -u[j];
  }
  if (curvature) curvature->eye(r_, r_);
  for (arma::uword i = 0; i < k_; ++i) {
    double x = centred_[i];
    for (arma::uword j = 0; j < r_; ++j) x -= factor_(i, j) * u[j];
    x /= sd_[i];
    const double logPhi = LogPhi(x);
    value += logPhi;
    if (!gradient) continue;
    // d log Phi / dx = lambda, d^2 log Phi / dx^2 = -lambda (x + lambda), in [-1, 0]
    const double lambda = MillsRatioFromLog(x, logPhi);
    const double bend = std::min(1.0, std::max(0.0, lambda * (x + lambda)));
    for (arma::uword j = 0; j < r_; ++j) {
      const double aj = factor_(i, j) / sd_[i];
      gradient[j] -= lambda * aj;
      for (arma::uword l = 0; l <= j; ++l) (*curvature)(j, l) += bend * aj * factor_(i, l) / sd_[i];
    }
  }
  if (curvature)
    for (arma::uword j = 0; j < r_; ++j)
      for (arma::uword l = 0; l < j; ++l) (*curvature)(l, j) = (*curvature)(j, l);
  return value;
}

LogProbability CensoredProbability::Integrate(double target, Start* start) {
  const arma::uword r = r_;
  if (r == 0) {
    double value = 0.0;
    for (arma::uword i = 0; i < k_; ++i) value += LogPhi(centred_[i] / sd_[i]);
    return LogProbability{value, 0.0};
  }

  // The mode of the log integrand, which is strictly concave, by Newton with
  // step halving.
  double* mode = mode_.memptr();
  double* trial = trial_.memptr();
  double* grad = gradient_.memptr();
  std::fill(mode, mode + r, 0.0);
  arma::mat curvature(r, r);
  arma::vec g(r), d(r);
  double current = LogIntegrand(mode, grad, &curvature);
  for (int it = 0; it < kNewtonSteps; ++it) {
    for (arma::uword j = 0; j < r; ++j) g[j] = grad[j];
    if (!arma::solve(d, curvature, g, arma::solve_opts::likely_sympd)) break;
    double length = 0.0;
    for (arma::uword j = 0; j < r; ++j) length = std::max(length, std::fabs(d[j]));
    double scale = 1.0;
    double next = current;
    for (int h = 0; h < kHalvings; ++h, scale *= 0.5) {
      for (arma::uword j = 0; j < r; ++j) trial[j] = mode[j] + scale * d[j];
      next = LogIntegrand(trial, nullptr, nullptr);
      if (next >= current) break;
    }
    if (!(next >= current)) break;
    std::copy(trial, trial + r, mode);
    current = LogIntegrand(mode, grad, &curvature);
    if (scale * length < kConverged) break;
  }

  // u = mode + C^-T x with C C' the curvature at the mode: the rule's x
  // has about a standard normal's spread under the integrand.
  arma::mat c;
  if (!arma::chol(c, curvature, "lower"))
    throw std::runtime_error("the censored values' integrand has no usable curvature");
  double logJacobian = 0.0;
  for (arma::uword j = 0; j < r; ++j) logJacobian -= std::log(c(j, j));
  // per value: (b_i - a_i' mode) / s_i, then C^-1 a_i / s_i
  for (arma::uword i = 0; i < k_; ++i) {
    double x = centred_[i];
    for (arma::uword j = 0; j < r; ++j) x -= factor_(i, j) * mode[j];
    shifted_(i, 0) = x / sd_[i];
    for (arma::uword j = 0; j < r; ++j) {
      double s = factor_(i, j) / sd_[i];
      for (arma::uword l = 0; l < j; ++l) s -= c(j, l) * shifted_(i, 1 + l);
      shifted_(i, 1 + j) = s / c(j, j);
    }
  }

  // The rule's axes: the principal axes of the slopes, x = Q y (the standard
  // normal is the same in any axes), so that a direction along which the
  // integrand hardly varies is given fewer nodes; then u = mode + C^-T Q y.
  const arma::mat slopes = shifted_.cols(1, r);
  arma::vec spread;
  arma::mat axes;
  if (!arma::eig_sym(spread, axes, slopes.t() * slopes))
    throw std::runtime_error("the censored values' integrand cannot be decomposed");
  shifted_.cols(1, r) = slopes * axes;
  const arma::mat toU = arma::solve(arma::trimatu(c.t()), axes);
  const double widest = std::max(spread.max(), std::numeric_limits<double>::min());
  const double logConstant = logJacobian - static_cast<double>(r) * kLogSqrt2Pi;
  // the last call gave way to the iterated rule: so does this one
  if (r >= 2 && start && start->level >= 0 && start->iterated)
    return IterateWidest(target, toU, spread, logConstant, start);

  double* y = trial;
  std::vector<int>& index = index_;
  std::vector<int> orders(r);
  std::vector<const HermiteRule*> rules(r);
  // The error reported: from the last two differences between successive
  // levels (Stop), so that two levels agreeing by chance do not end the
  // search.
  const double kInf = std::numeric_limits<double>::infinity();
  double previous = 0.0, difference = kInf, relError = kInf, value = 0.0;
  const int levels = static_cast<int>(sizeof kOrders / sizeof kOrders[0]);
  const int first = FirstLevel(start, false);
  int level = first;
  bool stopped = false;
  std::vector<double> differences;
  for (; level < levels; ++level) {
    if (r >= 2 && kOrders[level] > kProductOrders) {
      if (start) *start = Start();  // the iterated rule from its lowest order
      return IterateWidest(target, toU, spread, logConstant, start);
    }
    // per axis: the level's order scaled by the axis's share of the slopes,
    // and at least 2 + level / 2 (so every axis grows within any three levels)
    double nodes = 1.0;
    for (arma::uword j = 0; j < r; ++j) {
      const double share = std::sqrt(std::max(spread[j], 0.0) / widest);
      orders[j] = std::min(kOrders[level], std::max(2 + level / 2,
                  static_cast<int>(std::ceil(kOrders[level] * share))));
      rules[j] = &HermiteRuleOf(orders[j]);
      nodes *= orders[j];
    }
    if (nodes > kMaxNodes && level > first) break;
    const std::size_t count = static_cast<std::size_t>(nodes);
    // the nodes' terms relative to an upper bound of their logs: the log
    // integrand is largest at the mode
    double ref = current, sum = 0.0;
    for (arma::uword j = 0; j < r; ++j) ref += rules[j]->largest;
    if (!std::isfinite(ref)) ref = 0.0;
    // the nodes along the widest axis (the last, of the most nodes) for each
    // node of the others, whose part of u and of the values' arguments is
    // summed once
    const arma::uword last = r - 1;
    const HermiteRule& along = *rules[last];
    std::fill(index.begin(), index.begin() + r, 0);
    for (std::size_t node = 0; node < count; node += orders[last]) {
      double outer = -ref;
      for (arma::uword j = 0; j < last; ++j) {
        y[j] = rules[j]->nodes[index[j]];
        outer += rules[j]->scaled[index[j]];
      }
      for (arma::uword j = 0; j < r; ++j) {
        double uj = mode[j];
        for (arma::uword l = 0; l < last; ++l) uj += toU(j, l) * y[l];
        partialU_[j] = uj;
      }
      for (arma::uword i = 0; i < k_; ++i) {
        double arg = shifted_(i, 0);
        for (arma::uword j = 0; j < last; ++j) arg -= shifted_(i, 1 + j) * y[j];
        partialArgs_[i] = arg;
      }
      for (int m = 0; m < orders[last]; ++m) {
        const double t = along.nodes[m];
        double e = outer + along.scaled[m];
        // the prior's exponent at u = mode + C^-T Q y
        for (arma::uword j = 0; j < r; ++j) {
          const double uj = partialU_[j] + toU(j, last) * t;
          e -= 0.5 * uj * uj;
        }
        for (arma::uword i = 0; i < k_; ++i) args_[i] = partialArgs_[i] - shifted_(i, r) * t;
        const double product = ProductPhi(args_.data(), nullptr, 0.0, k_, &e);
        sum += std::exp(e) * product;
      }
      for (arma::uword j = 0; j < last && ++index[j] == orders[j]; ++j) index[j] = 0;
    }
    value = logConstant + ref + std::log(sum);
    if (level > first) {
      double last = std::fabs(std::expm1(value - previous));
      if (std::isnan(last) && value == previous) last = 0.0;  // both -Inf
      const bool stop = Stop(last, difference, target, &relError);
      difference = last;
      differences.push_back(last);
      if (stop) {
        stopped = true;
        break;
      }
    }
    previous = value;
  }
  if (!stopped) relError = std::max(relError, Unfinished(differences));
  if (start) *start = Start{std::min(level, levels - 1), false};
  return LogProbability{value, relError + kRounding};
}

// The product rule converges slowly where the integrand is skewed along its
// widest axis (a prior cut off steeply by limits far inside it, as when every
// viral load is censored). Along that axis each line through the other axes'
// Gauss-Hermite nodes is integrated by Gauss-Legendre rules on either side of
// its largest value, out to where the log integrand has fallen by kDrop; the
// tails beyond are at most exp(h(b)) / |h'(b)| (h is concave) and join the
// error. Orders rise until Stop ends the search, as above.
LogProbability CensoredProbability::IterateWidest(double target, const arma::mat& toU,
                                                  const arma::vec& spread, double logConstant,
                                                  Start* start) {
  const arma::uword r = r_, outer = r - 1;
  const double second = std::max(spread[outer - 1], std::numeric_limits<double>::min());
  std::vector<int> orders(outer);
  std::vector<const HermiteRule*> rules(outer);
  std::vector<int> index(outer);
  std::vector<double> alpha(k_), beta(k_), p(r), q(r), y(outer);
  for (arma::uword i = 0; i < k_; ++i) beta[i] = shifted_(i, r);
  for (arma::uword j = 0; j < r; ++j) q[j] = toU(j, outer);
  const Line line{p.data(), q.data(), alpha.data(), beta.data(), r, k_};
  const double* mode = mode_.memptr();

  const double kInf = std::numeric_limits<double>::infinity();
  double previous = 0.0, difference = kInf, relError = kInf, value = 0.0, tails = 0.0;
  const int levels = kLineLevels;
  std::vector<double> sums, tailSums;
  const int first = FirstLevel(start, true);
  int level = first;
  bool stopped = false;
  std::vector<double> differences;
  for (; level < levels; ++level) {
    const int n = kLineOrders[level];
    const LegendreNodes& legendre = LegendreRule(n);
    // the other axes: as in the product rule, by their share of the widest of them
    double lines = 1.0;
    for (arma::uword j = 0; j < outer; ++j) {
      const double share = std::sqrt(std::max(spread[j], 0.0) / second);
      orders[j] = std::min(n, std::max(2 + level / 2, static_cast<int>(std::ceil(n * share))));
      rules[j] = &HermiteRuleOf(orders[j]);
      lines *= orders[j];
    }
    if (lines * 2 * n > kMaxNodes && level > first) break;
    const std::size_t count = static_cast<std::size_t>(lines);
    sums.assign(count, 0.0);
    tailSums.assign(count, -kInf);
    std::fill(index.begin(), index.end(), 0);
    // where the line before (in a fixed order) peaked: the next one's Newton
    // starts there
    double lastTop = 0.0;
    for (std::size_t node = 0; node < count; ++node) {
      double e = 0.0;
      for (arma::uword j = 0; j < outer; ++j) {
        y[j] = rules[j]->nodes[index[j]];
        e += rules[j]->scaled[index[j]];
      }
      for (arma::uword j = 0; j < r; ++j) {
        double uj = mode[j];
        for (arma::uword l = 0; l < outer; ++l) uj += toU(j, l) * y[l];
        p[j] = uj;
      }
      for (arma::uword i = 0; i < k_; ++i) {
        double a = shifted_(i, 0);
        for (arma::uword j = 0; j < outer; ++j) a -= shifted_(i, 1 + j) * y[j];
        alpha[i] = a;
      }
      double at = lastTop, bend = 0.0, slope = 0.0;
      const double top = line.Top(&at);
      if (std::isfinite(at)) lastTop = at;
      line.At(at, &slope, &bend);
      const double level0 = top - kDrop;
      double endSlope[2], end[2], endValue[2];
      for (int side = 0; side < 2; ++side) {
        const int sign = side == 0 ? -1 : 1;
        end[side] = line.Beyond(top, at, bend, sign, level0, &endSlope[side]);
        endValue[side] = line.At(end[side], &endSlope[side], nullptr);
      }
      // relative to the line's top (its terms at most 1)
      const double lineRef = std::isfinite(top) ? top : 0.0;
      double lineSum = 0.0;
      for (int side = 0; side < 2; ++side) {
        const double half = 0.5 * std::fabs(end[side] - at), mid = 0.5 * (end[side] + at);
        double sideSum = 0.0;
        for (int m = 0; m < n; ++m)
          sideSum += legendre.weights[m] * line.Relative(mid + half * legendre.nodes[m], lineRef);
        lineSum += half * sideSum;
      }
      sums[node] = e + lineRef + std::log(lineSum);
      double tail = -kInf;
      for (int side = 0; side < 2; ++side) {
        const double t = endValue[side] - std::log(std::fabs(endSlope[side]));
        tail = std::max(tail, t) + std::log1p(std::exp(-std::fabs(tail - t)));
      }
      tailSums[node] = e + tail;
      for (arma::uword j = 0; j < outer && ++index[j] == orders[j]; ++j) index[j] = 0;
    }
    value = logConstant + LogSumExp(sums, count);
    tails = std::exp(LogSumExp(tailSums, count) - (value - logConstant));
    if (level > first) {
      double last = std::fabs(std::expm1(value - previous));
      if (std::isnan(last) && value == previous) last = 0.0;
      const bool stop = Stop(last, difference, target - tails, &relError);
      difference = last;
      differences.push_back(last);
      if (stop) {
        stopped = true;
        break;
      }
    }
    previous = value;
  }
  if (!stopped) relError = std::max(relError, Unfinished(differences));
  if (!std::isfinite(tails)) tails = kInf;
  if (start) *start = Start{std::min(level, levels - 1), true};
  return LogProbability{value, relError + tails + kRounding};
}

}  // namespace tarnwick
