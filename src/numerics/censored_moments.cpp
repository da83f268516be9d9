// Censored probabilities with the moments of the effects given the censoring,
// by a mode-centred product Gauss-Hermite rule of growing order.
#include "numerics/censored_moments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "numerics/censored_lines.h"
#include "numerics/gauss_hermite.h"

namespace tarnwick {
namespace {

// The orders tried along the widest axis, in turn; a level whose product rule
// has more than kMaxNodes nodes is not tried.
const int kOrders[] = {4, 6, 8, 11, 14, 17, 20, 24, 28, 34, 40, 48, 64};
constexpr int kLevels = static_cast<int>(sizeof kOrders / sizeof kOrders[0]);
constexpr double kMaxNodes = 2e4;

// Singular values of the values' random part below this share of the largest
// add nothing.
constexpr double kRankTolerance = 1e-12;

// A node whose share of the probability is below this adds nothing to the
// moments.
constexpr double kNegligible = 1e-17;

// With two or more levels of the product rule left unconverged by this order
// along the widest axis, the iterated rule takes over.
constexpr int kProductOrders = 28;

// A line is integrated where its log integrand lies within kDrop of its top.
constexpr double kDrop = 25.0;

// A search given where the last one stopped starts a level below it, and
// there the first change alone may end it: the last search, at nearby
// arguments, saw three levels agree.
constexpr int kStartBelow = 1;

// Where a line's log integrand falls to `level`, by Newton from `t`, a point
// beyond it: Beyond() stops within 1 of the level after a number of steps
// that changes with the arguments, and the Gauss-Legendre nodes between the
// top and the end would jump with it. Concavity keeps each step outside.
constexpr int kSettleSteps = 30;
double Settled(const Line& line, double t, double level) {
  for (int it = 0; it < kSettleSteps; ++it) {
    double slope = 0.0;
    const double v = line.At(t, &slope, nullptr);
    const double step = (level - v) / slope;
    if (!std::isfinite(step)) break;
    t += step;
    if (std::fabs(step) <= 1e-13 * std::max(1.0, std::fabs(t))) break;
  }
  return t;
}

// sum_i log Phi(x_i) added to `logs`, as ProductPhi and SumLogPhi take it
// (the same operations in the same order), each Phi(x_i) kept in phis: 1
// above kPhiOne, 0 below kLinearBelow (the moments take those x_i's Mills
// ratios from logs).
double AddLogPhis(const double* x, arma::uword k, double logs, double* phis) {
  double product = 1.0;
  for (arma::uword i = 0; i < k; ++i) {
    if (x[i] > kPhiOne) {
      phis[i] = 1.0;
    } else if (x[i] > kLinearBelow) {
      phis[i] = Phi(x[i]);
      product *= phis[i];
      if (product < kSmallProduct) {
        logs += std::log(product);
        product = 1.0;
      }
    } else {
      phis[i] = 0.0;
      logs += LogPhi(x[i]);
    }
  }
  return logs + std::log(product);
}

arma::mat RootOf(const arma::mat& a) {
  arma::mat c;
  if (a.n_elem == 0) return c;
  if (arma::chol(c, a, "lower")) return c;
  const double ridge = 1e-10 * std::max(1.0, arma::max(a.diag()));
  if (arma::chol(c, a + ridge * arma::eye(arma::size(a)), "lower")) return c;
  throw std::runtime_error("the effects' covariance of the censored values has no square root");
}

}  // namespace


CensoredMomentRule::CensoredMomentRule(double target, arma::uword lowest) : target_(target) {
  while (first_ < kLevels - 3 && kOrders[first_] < static_cast<int>(lowest)) ++first_;
}

void CensoredMomentRule::Compute(const arma::vec& centre, const arma::mat& loads,
                                 const arma::mat& cov, bool moments, Start* start,
                                 CensoredMoments& out) {
  Run(centre, loads, cov, moments, start, nullptr, out);
}

void CensoredMomentRule::ComputeAt(const arma::vec& centre, const arma::mat& loads,
                                   const arma::mat& cov, bool moments, const Start& at,
                                   CensoredMoments& out) {
  Run(centre, loads, cov, moments, nullptr, &at, out);
}

void CensoredMomentRule::Run(const arma::vec& centre, const arma::mat& loads,
                             const arma::mat& cov, bool moments, Start* start,
                             const Start* fixed, CensoredMoments& out) {
  const arma::uword k = centre.n_elem, d = cov.n_rows;
  if (loads.n_cols != k || loads.n_rows != d || cov.n_cols != d || k == 0)
    throw std::invalid_argument("CensoredMomentRule: inconsistent sizes");
  // delta = R v, v ~ N(0, I); the values' random part -W'v, W = R' Z = U S V':
  // only u = U_r' v enters, a_j = c_j - F_j' u with F = V_r S_r.
  const arma::mat root = RootOf(cov);
  arma::mat u, v;
  arma::vec s;
  arma::uword r = 0;
  arma::mat f;
  if (d > 0) {
    const arma::mat w = root.t() * loads;
    if (!arma::svd_econ(u, s, v, w)) throw std::runtime_error("the censored values' loadings cannot be decomposed");
    const double top = s.n_elem ? s.max() : 0.0;
    while (r < s.n_elem && s(r) > kRankTolerance * top && s(r) > 0.0) ++r;
    f = v.head_cols(r) * arma::diagmat(s.head(r));  // k x r
  }
  std::vector<double> args(k);
  if (r == 0) {
    for (arma::uword j = 0; j < k; ++j) args[j] = centre(j);
    out.logP = SumLogPhi(args.data(), nullptr, 0.0, k);
    out.relError = 0.0;
    if (start) *start = Start{0, false, 0, {}};
    if (moments) {
      out.mean.zeros(d);
      out.second = cov;
      out.lambda.set_size(k);
      out.lambdaA.set_size(k);
      for (arma::uword j = 0; j < k; ++j) {
        out.lambda(j) = MillsRatio(centre(j));
        out.lambdaA(j) = out.lambda(j) * centre(j);
      }
    }
    return;
  }

  // the mode of the log integrand -|u|^2 / 2 + sum log Phi(a_j), strictly concave
  auto logIntegrand = [&](const arma::vec& at, arma::vec* grad, arma::mat* bend) {
    double value = -0.5 * arma::dot(at, at);
    if (grad) *grad = -at;
    if (bend) bend->eye(r, r);
    for (arma::uword j = 0; j < k; ++j) {
      double x = centre(j);
      for (arma::uword l = 0; l < r; ++l) x -= f(j, l) * at(l);
      value += LogPhi(x);
      if (!grad) continue;
      const double lam = MillsRatio(x);
      const double curve = std::min(1.0, std::max(0.0, lam * (x + lam)));
      const arma::rowvec fj = f.row(j);
      *grad -= lam * fj.t();
      *bend += curve * fj.t() * fj;
    }
    return value;
  };
  arma::vec mode(r, arma::fill::zeros), grad, step;
  arma::mat bend;
  double current = logIntegrand(mode, &grad, &bend);
  for (int it = 0; it < kNewtonSteps; ++it) {
    if (!arma::solve(step, bend, grad, arma::solve_opts::likely_sympd)) break;
    double scale = 1.0, next = current;
    arma::vec trial;
    for (int h = 0; h < kHalvings; ++h, scale *= 0.5) {
      trial = mode + scale * step;
      next = logIntegrand(trial, nullptr, nullptr);
      if (next >= current) break;
    }
    if (!(next >= current)) break;
    mode = trial;
    current = logIntegrand(mode, &grad, &bend);
    if (scale * arma::abs(step).max() < kConverged) break;
  }
  // u = mode + C^-T x, C C' the curvature; x = Q y along the principal axes
  // of the slopes C^-1 F'
  arma::mat c;
  if (!arma::chol(c, bend, "lower"))
    throw std::runtime_error("the censored values' integrand has no usable curvature");
  const arma::mat slopes = arma::solve(arma::trimatl(c), f.t());  // r x k
  arma::vec spread;
  arma::mat axes;
  if (!arma::eig_sym(spread, axes, slopes * slopes.t()))
    throw std::runtime_error("the censored values' integrand cannot be decomposed");
  const arma::mat toU = arma::solve(arma::trimatu(c.t()), axes);  // u = mode + toU y
  const arma::mat b = axes.t() * slopes;  // a_j = a0_j - b_j' y
  arma::vec a0 = centre - f * mode;
  const double widest = std::max(spread.max(), std::numeric_limits<double>::min());
  // the rules' terms are for integrals over the line: the normal's constant
  // per dimension comes off here
  const double logBase = -arma::accu(arma::log(c.diag())) - static_cast<double>(r) * kLogSqrt2Pi;

  const double kInf = std::numeric_limits<double>::infinity();
  std::size_t count = 0;
  std::vector<int> orders(r), index(r);
  std::vector<const HermiteRule*> rules(r);
  arma::vec y(r), at(r);
  // the product rule of the given orders: each node's log term and its u
  const auto productNodes = [&]() {
    double nodes = 1.0;
    for (arma::uword j = 0; j < r; ++j) {
      rules[j] = &HermiteRuleOf(orders[j]);
      nodes *= orders[j];
    }
    count = static_cast<std::size_t>(nodes);
    Reserve(count, k);
    nodes_.set_size(r, count);
    std::fill(index.begin(), index.end(), 0);
    for (std::size_t node = 0; node < count; ++node) {
      double e = logBase;
      for (arma::uword j = 0; j < r; ++j) {
        y(j) = rules[j]->nodes[index[j]];
        e += rules[j]->scaled[index[j]];
      }
      for (arma::uword j = 0; j < r; ++j) {
        double uj = mode(j);
        for (arma::uword l = 0; l < r; ++l) uj += toU(j, l) * y(l);
        at(j) = uj;
        e -= 0.5 * uj * uj;
      }
      nodes_.col(node) = at;
      double* a = &arguments_[node * k];
      for (arma::uword i = 0; i < k; ++i) {
        a[i] = a0(i);
        for (arma::uword l = 0; l < r; ++l) a[i] -= b(l, i) * y(l);
      }
      exponents_[node] = e + AddLogPhis(a, k, 0.0, &phis_[node * k]);
      for (arma::uword j = 0; j < r && ++index[j] == orders[j]; ++j) index[j] = 0;
    }
  };
  // the iterated rule: Gauss-Legendre of orders[r - 1] points either side
  // of each line's top along the widest axis (the last), out to where its
  // log integrand has fallen by kDrop, line by line through the other axes'
  // Gauss-Hermite nodes of their orders
  const arma::uword outer = r - 1;
  std::vector<double> alpha(k), beta(k), p(r), q(r);
  for (arma::uword i = 0; i < k; ++i) beta[i] = b(outer, i);
  for (arma::uword j = 0; j < r; ++j) q[j] = toU(j, outer);
  // the Mills ratios from Phi itself, and h alone with its logs in turn
  const Line line{p.data(), q.data(), alpha.data(), beta.data(), r, k, false, false};
  const auto lineNodes = [&]() {
    const int n = orders[outer];
    const LegendreNodes& legendre = LegendreRule(n);
    double lines = 1.0;
    for (arma::uword j = 0; j < outer; ++j) {
      rules[j] = &HermiteRuleOf(orders[j]);
      lines *= orders[j];
    }
    const std::size_t many = static_cast<std::size_t>(lines);
    count = many * 2 * n;
    Reserve(count, k);
    nodes_.set_size(r, count);
    std::fill(index.begin(), index.end(), 0);
    std::size_t node = 0;
    for (std::size_t o = 0; o < many; ++o) {
      double e = logBase;
      for (arma::uword j = 0; j < outer; ++j) {
        y(j) = rules[j]->nodes[index[j]];
        e += rules[j]->scaled[index[j]];
      }
      for (arma::uword j = 0; j < r; ++j) {
        double uj = mode(j);
        for (arma::uword l = 0; l < outer; ++l) uj += toU(j, l) * y(l);
        p[j] = uj;
      }
      for (arma::uword i = 0; i < k; ++i) {
        double a = a0(i);
        for (arma::uword l = 0; l < outer; ++l) a -= b(l, i) * y(l);
        alpha[i] = a;
      }
      double t0 = 0.0;
      const double top = line.Top(&t0);
      double slope = 0.0, bend = 0.0;
      line.At(t0, &slope, &bend);
      for (int side = 0; side < 2; ++side) {
        double endSlope = 0.0;
        const double fall = top - kDrop;
        const double end = Settled(line, line.Beyond(top, t0, bend, side == 0 ? -1 : 1, fall, &endSlope), fall);
        const double half = 0.5 * std::fabs(end - t0), mid = 0.5 * (end + t0);
        const double logHalf = std::log(half);
        for (int m = 0; m < n; ++m, ++node) {
          const double t = mid + half * legendre.nodes[m];
          // h(t) as line.At(t) gives it, the arguments and Phi's kept
          double h = 0.0;
          for (arma::uword j = 0; j < r; ++j) {
            const double uj = p[j] + q[j] * t;
            h -= 0.5 * uj * uj;
            nodes_(j, node) = uj;
          }
          double* a = &arguments_[node * k];
          for (arma::uword i = 0; i < k; ++i) a[i] = alpha[i] - beta[i] * t;
          exponents_[node] = e + AddLogPhis(a, k, h, &phis_[node * k]) + legendre.logWeights[m] + logHalf;
        }
      }
      for (arma::uword j = 0; j < outer && ++index[j] == orders[j]; ++j) index[j] = 0;
    }
  };
  // the orders of a level: the other axes by their share of the widest
  // (fewer nodes where the integrand hardly varies), of at least 2 + level / 2
  const auto levelOrders = [&](int n, int level, arma::uword axes) {
    double nodes = 1.0;
    for (arma::uword j = 0; j < axes; ++j) {
      const double share = std::sqrt(std::max(spread(j), 0.0) / widest);
      orders[j] = std::min(n, std::max(2 + level / 2, static_cast<int>(std::ceil(n * share))));
      nodes *= orders[j];
    }
    return nodes;
  };

  double value = 0.0, relError = kInf;
  if (fixed && fixed->level >= 0 && fixed->rank == r && fixed->orders.size() == r) {
    orders = fixed->orders;
    if (fixed->iterated) lineNodes(); else productNodes();
    out.logP = LogSumExp(exponents_, count);
    out.relError = std::numeric_limits<double>::quiet_NaN();
    if (moments) Moments(k, u, root, r, count, out);
    return;
  }
  double previous = 0.0, difference = kInf;
  const bool resume = start && start->level >= 0;
  bool iterated = resume && start->iterated;
  int level = resume ? std::max(0, start->level - kStartBelow) : first_;
  int begin = level;
  // a resumed search: its first change alone may end it
  bool warm = resume;
  // the orders of the last level whose nodes were made
  std::vector<int> made;
  // a level's value from its nodes' terms; whether its change from the level
  // before, with the change before that, ends the search
  const auto converged = [&](int at) {
    made = orders;
    value = LogSumExp(exponents_, count);
    if (at > begin) {
      double last = std::fabs(std::expm1(value - previous));
      if (std::isnan(last) && value == previous) last = 0.0;  // both -Inf
      relError = warm && at == begin + 1 ? last : std::max(difference, last);
      difference = last;
      if (relError <= target_) return true;
    }
    previous = value;
    return false;
  };
  // the product rule
  for (; !iterated && level < kLevels; ++level) {
    if (kOrders[level] > kProductOrders) {
      iterated = true;
      warm = false;
      level = begin = 0;
      break;
    }
    if (levelOrders(kOrders[level], level, r) > kMaxNodes && level > begin) {
      --level;
      break;
    }
    productNodes();
    if (converged(level)) break;
  }
  if (iterated) {
    previous = 0.0;
    difference = relError = kInf;
    for (; level < kLineLevels; ++level) {
      const int n = kLineOrders[level];
      orders[outer] = n;
      if (levelOrders(n, level, outer) * 2 * n > kMaxNodes && level > begin) {
        --level;
        break;
      }
      lineNodes();
      if (converged(level)) break;
    }
  }
  out.logP = value;
  out.relError = relError;
  if (start) *start = Start{std::min(level, (iterated ? kLineLevels : kLevels) - 1), iterated, r, made};
  if (moments) Moments(k, u, root, r, count, out);
}

void CensoredMomentRule::Reserve(std::size_t count, arma::uword k) {
  if (exponents_.size() < count) exponents_.resize(count);
  if (arguments_.size() < count * k) {
    arguments_.resize(count * k);
    phis_.resize(count * k);
  }
}

void CensoredMomentRule::Moments(arma::uword k, const arma::mat& u, const arma::mat& root,
                                 arma::uword r, std::size_t count, CensoredMoments& out) const {
  const arma::uword d = root.n_rows;
  const double value = out.logP;
  // the moments over the last level's nodes, each weighted by its share of P
  arma::vec eu(r, arma::fill::zeros);
  arma::mat euu(r, r, arma::fill::zeros);
  out.lambda.zeros(k);
  out.lambdaA.zeros(k);
  double* mean = eu.memptr();
  double* second = euu.memptr();
  for (std::size_t n = 0; n < count; ++n) {
    // nodes of a negligible share (together at most count * 1e-17) left out
    const double omega = std::exp(exponents_[n] - value);
    if (omega < kNegligible) continue;
    const double* un = nodes_.colptr(n);
    for (arma::uword i = 0; i < r; ++i) {
      const double w = omega * un[i];
      mean[i] += w;
      for (arma::uword l = 0; l <= i; ++l) second[i + l * r] += w * un[l];
    }
    const double* a = &arguments_[n * k];
    const double* phis = &phis_[n * k];
    for (arma::uword j = 0; j < k; ++j) {
      if (a[j] > kPhiOne) continue;  // lambda below 1e-20
      const double lam = phis[j] > 0.0 ? std::exp(-0.5 * a[j] * a[j] - kLogSqrt2Pi) / phis[j]
                                       : MillsRatio(a[j]);
      out.lambda(j) += omega * lam;
      out.lambdaA(j) += omega * lam * a[j];
    }
  }
  euu = arma::symmatl(euu);
  // v = U_r u + U_perp w, w ~ N(0, I) whatever the censoring
  const arma::mat ur = u.head_cols(r);
  const arma::vec ev = ur * eu;
  const arma::mat evv = arma::eye(d, d) + ur * (euu - arma::eye(r, r)) * ur.t();
  out.mean = root * ev;
  out.second = root * evv * root.t();
}

}  // namespace tarnwick
