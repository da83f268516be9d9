// A smooth function with an error estimate per value, read off polynomial
// interpolants on Chebyshev points, one per piece of a partition, each built
// when first needed.
#ifndef TARNWICK_NUMERICS_CHEBYSHEV_PIECES_H
#define TARNWICK_NUMERICS_CHEBYSHEV_PIECES_H

#include <cmath>
#include <functional>
#include <vector>

#include "numerics/normal_cdf.h"

namespace tarnwick {

// f(x) on [breaks.front(), breaks.back()], smooth within each stretch between
// successive breaks, interpolated in log(x - origin) when the origin is
// finite (a function of log(x - origin) is smooth up to x = origin). A stretch
// gets the interpolant on n + 1 Chebyshev-Lobatto points, n = 4, then 2n, or
// 3n where the coefficients' decay predicts that 2n falls short and 3n does
// not, up to 64 (each set within the next), at the first n whose last three Chebyshev coefficients, times 5, are
// within a tenth of the tolerance; it is halved when these do not suffice, and left to f itself below a few halvings, or at once where f
// reports an error above the tolerance at a point. The error of a value read
// off: that tail estimate plus the errors f reported at the points, each
// times the magnitude of its Lagrange basis polynomial at the value (their
// sum, the Lebesgue function, stays below (2/pi) log n + 1), as interpolation
// carries them (value and error are of log P, so absolute in value, relative
// in P).
// Deterministic: a stretch's points do not depend on where it was first asked
// for. f is told which point is a piece's first: it may carry what it learns
// from one point to the next within a piece, never from one piece to another.
class ChebyshevPieces {
 public:
  using Function = std::function<LogProbability(double x, bool first)>;

  // breaks: sorted, above origin; tolerance: the largest error estimate
  // accepted, absolute in value; origin: -Inf to interpolate in x itself.
  ChebyshevPieces(std::vector<double> breaks, double tolerance, double origin);

  // Whether x lies in the partition.
  bool Covers(double x) const;

  // The interpolated value at a covered x, building its piece with f when
  // needed; false when that piece has no interpolant (f is to be used there).
  bool At(double x, const Function& f, LogProbability* out);

 private:
  // the variable interpolated in, and back
  double Scaled(double x) const { return logScale_ ? std::log(x - origin_) : x; }
  double Unscaled(double u) const { return logScale_ ? origin_ + std::exp(u) : u; }

  struct Piece {
    double lower, upper;  // in the variable interpolated in
    bool built = false, usable = false;
    int halves[2] = {-1, -1};  // the two halves, once split
    std::vector<double> values;  // at x_j = mid + half cos(pi j / n), j = 0..n
    std::vector<double> errors;  // f's at x_j
    double error = 0.0;          // the interpolant's own
    int depth = 0;
  };

  void Build(int index, const Function& f);
  // the interpolant at t in [-1, 1] and the values' errors it carries there
  static double Interpolate(const std::vector<double>& values,
                            const std::vector<double>& errors, double t, double* carried);
  static double Tail(const std::vector<double>& values);

  std::vector<Piece> pieces_;
  int stretches_ = 0;
  double tolerance_;
  double origin_;
  bool logScale_;
};

}  // namespace tarnwick

#endif
