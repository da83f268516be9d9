// Trivariate normal orthant probabilities from bivariate ones.
#include "numerics/trivariate_normal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/censored_lines.h"
#include "numerics/kronrod_rule.h"

namespace tarnwick {

namespace {

// Pieces an integral may be cut into before it gives up.
constexpr int kMaxPieces = 24;

// 1 - r^2 below this for a correlation with the conditioning value: the
// integrand is nearly a step, and the bivariate rule's arguments lose digits.
constexpr double kNearOne = 1e-6;

// The widest piece to begin with, in standard deviations.
constexpr double kPieceWidth = 4.5;

// The rounding of Phi(h1) and of the sum, relative.
constexpr double kRounding = 1e-14;

// The share of the target left to the lower tail cut off.
constexpr double kTailShare = 0.01;

// Lower ends tried: each from the last estimate of P.
constexpr int kTailTries = 3;

// The integrand at x <= h1: phi(x) / phi(centre) times the conditional
// bivariate probability of the other two values, centre = min(h1, 0).
class Conditional {
 public:
  Conditional(double centre, double h2, double h3, double r12, double r13, double rho)
      : centre_(centre), h2_(h2), h3_(h3), r12_(r12), r13_(r13), rho_(rho),
        s12_(std::sqrt((1.0 - r12) * (1.0 + r12))), s13_(std::sqrt((1.0 - r13) * (1.0 + r13))) {}

  double operator()(double x) const {
    return std::exp(0.5 * (centre_ - x) * (centre_ + x)) * Bivariate(x);
  }
  double Bivariate(double x) const {
    return BivariateNormal((h2_ - r12_ * x) / s12_, (h3_ - r13_ * x) / s13_, rho_);
  }
  // the rule's own accounting of the values' errors: the bivariate rule's is
  // absolute and counted apart
  double LastRelError() const { return 0.0; }

 private:
  double centre_, h2_, h3_, r12_, r13_, rho_, s12_, s13_;
};

}  // namespace

TrivariateResult TrivariateLogCdf(const double* bounds, const arma::mat& cov, double target) {
  const TrivariateResult refused{{std::numeric_limits<double>::quiet_NaN(), 0.0}, false};
  double h[3], sd[3];
  for (int i = 0; i < 3; ++i) {
    sd[i] = std::sqrt(cov(i, i));
    h[i] = bounds[i] / sd[i];
    if (!(sd[i] > 0.0) || !std::isfinite(h[i])) return refused;
  }
  // condition on the smallest bound: the conditional probability is then the
  // largest it can be, P / min Phi(h_i)
  int first = 0;
  for (int i = 1; i < 3; ++i)
    if (h[i] < h[first]) first = i;
  const int second = (first + 1) % 3, third = (first + 2) % 3;
  const double r12 = cov(first, second) / (sd[first] * sd[second]);
  const double r13 = cov(first, third) / (sd[first] * sd[third]);
  const double r23 = cov(second, third) / (sd[second] * sd[third]);
  const double c12 = (1.0 - r12) * (1.0 + r12), c13 = (1.0 - r13) * (1.0 + r13);
  if (!(c12 > kNearOne) || !(c13 > kNearOne)) return refused;
  // the correlation matrix's determinant over c12 c13: 1 - rho^2
  const double rho = (r23 - r12 * r13) / std::sqrt(c12 * c13);
  if (!(std::fabs(rho) < 1.0)) return refused;
  const double logPhi1 = R::pnorm(h[first], 0.0, 1.0, 1, 1);
  if (!std::isfinite(logPhi1)) return refused;

  // P = int_-Inf^h1 phi(x) Phi2(a2(x), a3(x); rho) dx: the integrand is
  // smooth in x and at most phi(x), so the part below a lower end L lies in
  // [0, Phi(L)]; L is chosen from an estimate of P so that Phi(L) is a small
  // share of the target
  const double centre = std::min(h[first], 0.0);
  const double logScale = -0.5 * centre * centre - kLogSqrt2Pi;
  const Conditional g(centre, h[second], h[third], r12, r13, rho);
  // first estimate: Phi(h1) times the bivariate probability at h1
  double logGuess =
      logPhi1 + std::log(std::max(g.Bivariate(h[first]), std::numeric_limits<double>::min()));
  for (int attempt = 0; attempt < kTailTries; ++attempt) {
    const double lower = R::qnorm(std::log(kTailShare * target) + logGuess, 0.0, 1.0, 1, 1);
    if (!(lower < h[first])) return refused;
    // the part below: Phi(L) times the bivariate probability at L, both it
    // and the true part in [0, Phi(L)]
    const double logTail = R::pnorm(lower, 0.0, 1.0, 1, 1);
    const double atLower = std::min(1.0, std::max(0.0, g.Bivariate(lower)));
    const double tailShare = std::max(atLower, 1.0 - atLower);
    const double tailValue = std::exp(logTail - logScale) * atLower;
    const int start = std::max(1, static_cast<int>(std::ceil((h[first] - lower) / kPieceWidth)));
    std::vector<KronrodPiece> pieces;
    for (int j = 0; j < start; ++j) {
      const double a = lower + (h[first] - lower) * j / start;
      const double b = j + 1 == start ? h[first] : lower + (h[first] - lower) * (j + 1) / start;
      pieces.push_back(KronrodRule<21>(g, a, b));
    }
    for (;;) {
      double value = tailValue, error = 0.0;
      std::size_t worst = 0;
      for (std::size_t j = 0; j < pieces.size(); ++j) {
        value += pieces[j].value;
        error += pieces[j].error;
        if (pieces[j].error > pieces[worst].error) worst = j;
      }
      if (!(value > 0.0)) return refused;
      const double logP = logScale + std::log(value);
      // the bivariate rule's absolute error, over the range of phi(x)
      const double floor = kBivariateError * std::exp(logPhi1 - logP) + kRounding;
      // no number of pieces certifies a probability the bivariate rule gives
      // too few digits of
      if (floor > 0.5 * target) return refused;
      const double tail = std::exp(logTail - logP) * tailShare;
      if (tail > kTailShare * target * 2.0) {
        logGuess = logP;  // a lower end further out
        break;
      }
      const double relError = error / value + floor + tail;
      if (relError <= target) return TrivariateResult{{logP, relError}, true};
      if (static_cast<int>(pieces.size()) >= kMaxPieces) return refused;
      const double a = pieces[worst].lower, b = pieces[worst].upper, middle = 0.5 * (a + b);
      pieces[worst] = KronrodRule<21>(g, a, middle);
      pieces.push_back(KronrodRule<21>(g, middle, b));
    }
  }
  return refused;
}

}  // namespace tarnwick
