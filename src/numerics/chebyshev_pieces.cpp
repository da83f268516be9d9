// Piecewise Chebyshev interpolation, built piece by piece on demand.
#include "numerics/chebyshev_pieces.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarnwick {

namespace {

constexpr int kFirstOrder = 4;
constexpr int kLastOrder = 64;
// The error estimate's multiple of the last three coefficients.
constexpr double kTailFactor = 5.0;
// The interpolant's own error estimate is held within this share of the
// tolerance, so that values read off carry little more error than f's own.
constexpr double kTailShare = 0.1;
// 3n is taken for 2n only where its predicted need is within this share of it.
constexpr double kPredictionShare = 0.9;
// A stretch is halved at most this many times.
constexpr int kMostHalvings = 4;
// The barycentric formula's own rounding, relative to the largest value.
constexpr double kRounding = 1e-14;
const double kPi = 3.141592653589793;

// Every order divides this (the orders are 2^a and 3 * 2^a up to kLastOrder).
constexpr int kNodeDenominator = 384;

// cos(pi j / n) for n dividing kNodeDenominator, from one table.
double Node(int j, int n) {
  static const std::vector<double> table = [] {
    std::vector<double> t(kNodeDenominator + 1);
    for (int i = 0; i <= kNodeDenominator; ++i) t[i] = std::cos(kPi * i / kNodeDenominator);
    return t;
  }();
  return table[static_cast<std::size_t>(j * (kNodeDenominator / n))];
}

// The order after n, whose points include n's: 2n, or 3n where the tail's
// decay from the order before (lastN, lastTail) to n predicts that 2n falls
// short and 3n does not (a whole doubling, 4n, saved); 0 beyond kLastOrder.
int NextOrder(int n, double tail, int lastN, double lastTail, double need) {
  int next = 2 * n;
  if (lastN > 0 && lastTail > tail && 3 * n <= kLastOrder && kNodeDenominator % (3 * n) == 0) {
    const double perOrder = std::log(lastTail / tail) / (n - lastN);
    const double needed = n + std::log(tail / need) / perOrder;
    if (needed > 2 * n && needed <= kPredictionShare * 3 * n) next = 3 * n;
  }
  return next <= kLastOrder ? next : 0;
}

}  // namespace

ChebyshevPieces::ChebyshevPieces(std::vector<double> breaks, double tolerance, double origin)
    : tolerance_(tolerance), origin_(origin), logScale_(std::isfinite(origin)) {
  if (!std::is_sorted(breaks.begin(), breaks.end()))
    throw std::logic_error("ChebyshevPieces: breaks are not sorted");
  if (!breaks.empty() && logScale_ && !(breaks.front() > origin))
    throw std::logic_error("ChebyshevPieces: a break at or below the origin");
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    Piece p;
    p.lower = Scaled(breaks[i]);
    p.upper = Scaled(breaks[i + 1]);
    if (!(p.lower < p.upper)) continue;
    pieces_.push_back(p);
  }
  stretches_ = static_cast<int>(pieces_.size());
}

bool ChebyshevPieces::Covers(double x) const {
  if (stretches_ == 0 || (logScale_ && !(x > origin_))) return false;
  const double u = Scaled(x);
  return u >= pieces_.front().lower && u <= pieces_[stretches_ - 1].upper;
}

// The interpolant through the values at t in [-1, 1], by the barycentric
// formula for Chebyshev-Lobatto points; *carried: the sum of the errors times
// the magnitudes of the Lagrange basis polynomials at t.
double ChebyshevPieces::Interpolate(const std::vector<double>& values,
                                    const std::vector<double>& errors, double t,
                                    double* carried) {
  const int n = static_cast<int>(values.size()) - 1;
  double top = 0.0, bottom = 0.0, spread = 0.0;
  for (int j = 0; j <= n; ++j) {
    const double node = Node(j, n);
    const double f = values[static_cast<std::size_t>(j)];
    if (t == node) {
      *carried = errors[static_cast<std::size_t>(j)];
      return f;
    }
    double w = (j % 2 == 0) ? 1.0 : -1.0;
    if (j == 0 || j == n) w *= 0.5;
    const double c = w / (t - node);
    top += c * f;
    bottom += c;
    spread += std::fabs(c) * errors[static_cast<std::size_t>(j)];
  }
  *carried = spread / std::fabs(bottom);
  return top / bottom;
}

// An estimate of the interpolant's error from its Chebyshev coefficients: the
// last three, whose sum bounds the rest of a series that decays at least as
// 1 / 1.3 per term, times kTailFactor.
double ChebyshevPieces::Tail(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size()) - 1;
  double sum = 0.0;
  for (int k = n - 2; k <= n; ++k) {
    double c = 0.0;
    for (int j = 0; j <= n; ++j) {
      const int m = (j * k) % (2 * n);
      const double cosine = m <= n ? Node(m, n) : Node(2 * n - m, n);
      c += (j == 0 || j == n ? 0.5 : 1.0) * values[j] * cosine;
    }
    c *= (k == n ? 1.0 : 2.0) / n;
    sum += std::fabs(c);
  }
  return kTailFactor * sum;
}

void ChebyshevPieces::Build(int index, const Function& f) {
  // pieces_ may grow below: the piece is read through its index
  const double lower = pieces_[index].lower, upper = pieces_[index].upper;
  const double mid = 0.5 * (lower + upper), half = 0.5 * (upper - lower);
  auto at = [this, mid, half](int j, int n) { return Unscaled(mid + half * Node(j, n)); };
  pieces_[index].built = true;
  std::vector<double> values(kFirstOrder + 1), errors(kFirstOrder + 1), finer, finerErrors;
  double largest = 0.0;
  // false where f's value is not finite or its error above the tolerance:
  // the stretch is then left to f
  bool first = true;
  auto sample = [&](double x, double* value, double* error) {
    const LogProbability p = f(x, first);
    first = false;
    *value = p.value;
    *error = p.relError;
    largest = std::max(largest, std::fabs(p.value));
    return std::isfinite(p.value) && p.relError <= tolerance_;
  };
  for (int j = 0; j <= kFirstOrder; ++j)
    if (!sample(at(j, kFirstOrder), &values[j], &errors[j])) return;
  int lastN = 0;
  double lastTail = 0.0;
  for (int n = kFirstOrder;;) {
    const double tail = Tail(values);
    if (tail <= kTailShare * tolerance_) {
      Piece& p = pieces_[index];
      p.values.swap(values);
      p.errors.swap(errors);
      p.error = tail + kRounding * largest;
      p.usable = true;
      return;
    }
    const int next = NextOrder(n, tail, lastN, lastTail, kTailShare * tolerance_);
    if (next == 0) break;
    const int step = next / n;
    finer.assign(static_cast<std::size_t>(next + 1), 0.0);
    finerErrors.assign(finer.size(), 0.0);
    for (int j = 0; j <= next; ++j) {
      if (j % step == 0) {
        finer[j] = values[j / step];
        finerErrors[j] = errors[j / step];
      } else if (!sample(at(j, next), &finer[j], &finerErrors[j])) {
        return;
      }
    }
    values.swap(finer);
    errors.swap(finerErrors);
    lastN = n;
    lastTail = tail;
    n = next;
  }
  if (pieces_[index].depth >= kMostHalvings) return;
  for (int side = 0; side < 2; ++side) {
    Piece h;
    h.lower = side == 0 ? lower : mid;
    h.upper = side == 0 ? mid : upper;
    h.depth = pieces_[index].depth + 1;
    pieces_[index].halves[side] = static_cast<int>(pieces_.size());
    pieces_.push_back(h);
  }
  pieces_[index].usable = true;  // through its halves
}

bool ChebyshevPieces::At(double x, const Function& f, LogProbability* out) {
  if (!Covers(x)) return false;
  const double u = Scaled(x);
  int k = 0;
  while (k + 1 < stretches_ && u >= pieces_[k + 1].lower) ++k;
  while (true) {
    if (!pieces_[k].built) Build(k, f);
    const Piece& p = pieces_[k];
    if (!p.usable) return false;
    if (p.halves[0] < 0) {
      const double t = (u - 0.5 * (p.lower + p.upper)) / (0.5 * (p.upper - p.lower));
      double carried = 0.0;
      out->value = Interpolate(p.values, p.errors, std::min(1.0, std::max(-1.0, t)), &carried);
      out->relError = p.error + carried;
      return true;
    }
    k = u < pieces_[p.halves[1]].lower ? p.halves[0] : p.halves[1];
  }
}

}  // namespace tarnwick
