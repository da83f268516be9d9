// Legendre coefficients of a piece and their partial integrals.
#include "numerics/piece_polynomial.h"

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Legendre coefficients, on [-1, 1], of the degree-20 polynomial through a
// piece's 21 node values. The 21-point rule is exact for it, so its integral
// over the piece is the piece's value; its partial integrals place a quantile
// inside the piece without further evaluations, a first guess that the
// Newton steps on the weight itself then confirm.
template <int M>
Eigen::Matrix<double, M, M> LegendreInverse() {
  const auto& x = detail::Rule<21>::Abscissae();
  Eigen::Matrix<double, M, M> v;
  for (int i = 0; i < M; ++i) {
    const int k = i;
    const double t = k < 10 ? -x[k] : k == 10 ? 0.0 : x[20 - k];
    v(i, 0) = 1.0;
    if (M > 1) v(i, 1) = t;
    for (int j = 1; j + 1 < M; ++j) {
      v(i, j + 1) = ((2.0 * j + 1.0) * t * v(i, j) - j * v(i, j - 1)) / (j + 1.0);
    }
  }
  return Eigen::Matrix<double, M, M>(v.inverse());
}

// The Legendre coefficients of a piece's polynomial.
Eigen::Matrix<double, 21, 1> PieceCoefficients(const KronrodPiece& piece) {
  static const Eigen::Matrix<double, 21, 21> toLegendre = LegendreInverse<21>();
  return toLegendre * Eigen::Map<const Eigen::Matrix<double, 21, 1>>(piece.f);
}

// The integral from -1 to t of the polynomial with Legendre coefficients c,
// and the polynomial at t.
template <int M>
double LegendreIntegral(const Eigen::Matrix<double, M, 1>& c, double t, double* value) {
  double p[M + 1];
  p[0] = 1.0;
  p[1] = t;
  for (int j = 1; j < M; ++j) p[j + 1] = ((2.0 * j + 1.0) * t * p[j] - j * p[j - 1]) / (j + 1.0);
  double v = c[0], area = c[0] * (t + 1.0);
  for (int j = 1; j < M; ++j) {
    v += c[j] * p[j];
    area += c[j] * (p[j + 1] - p[j - 1]) / (2.0 * j + 1.0);
  }
  *value = v;
  return area;
}

}  // namespace

// Where the piece's polynomial reaches the area `need` (in units of half the
// piece's width) from the piece's start, by safeguarded Newton steps.
double PolynomialGuess(const KronrodPiece& piece, double need) {
  const Eigen::Matrix<double, 21, 1> c = PieceCoefficients(piece);
  double t = 0.0, lo = -1.0, hi = 1.0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    double value = 0.0;
    const double residual = LegendreIntegral<21>(c, t, &value) - need;
    if (residual == 0.0) break;
    (residual < 0.0 ? lo : hi) = t;
    double next = value > 0.0 ? t - residual / value : kNaN;
    if (!(next > lo && next < hi)) next = lo + 0.5 * (hi - lo);
    const double step = std::fabs(next - t);
    t = next;
    if (step <= 4.0 * kEps || hi - lo <= 4.0 * kEps) break;
  }
  return 0.5 * (piece.lower + piece.upper) + 0.5 * (piece.upper - piece.lower) * t;
}

// The piece's value above x, from its polynomial: no further evaluations.
double PolynomialAbove(const KronrodPiece& piece, double x) {
  if (x <= piece.lower) return piece.value;
  if (x >= piece.upper) return 0.0;
  const Eigen::Matrix<double, 21, 1> c = PieceCoefficients(piece);
  const double half = 0.5 * (piece.upper - piece.lower);
  double value = 0.0;
  const double below = half * LegendreIntegral<21>(c, (x - piece.lower) / half - 1.0, &value);
  return piece.value - below;
}

}  // namespace tarnwick
