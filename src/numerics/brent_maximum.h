// The maximum of a function of one variable on an interval, by Brent's method.
#ifndef TARNWICK_NUMERICS_BRENT_MAXIMUM_H
#define TARNWICK_NUMERICS_BRENT_MAXIMUM_H

#include <cmath>
#include <limits>

namespace tarnwick {

// Brent's minimisation (golden section with parabolic steps) of -logWeight(w)
// on [a, b]; returns the best point, its log weight in *best.
template <typename LogWeight>
double BrentMaximum(LogWeight logWeight, double a, double b, double tol, double* best) {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  const double golden = 0.5 * (3.0 - std::sqrt(5.0));
  double x = a + golden * (b - a), w = x, v = x;
  double fx = -logWeight(x), fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double xm = 0.5 * (a + b);
    const double tol1 = kEps * std::fabs(x) + tol / 3.0;
    const double tol2 = 2.0 * tol1;
    // Stops once both ends of the bracket lie within tol2 of x: the farther one is |x - xm| + (b -
    // a) / 2 away.
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool goldenStep = true;
    // e is zero at first, so the first step is a golden section; a parabola needs earlier points.
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      r = e;
      e = d;
      // The parabola's vertex is x + p / q, taken only inside (a, b) and if shorter than half of
      // r, the earlier step, so that steps shrink; q = 0 fails the strict test and leaves the
      // golden step.
      if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = xm >= x ? tol1 : -tol1;
        goldenStep = false;
      }
    }
    if (goldenStep) {
      e = x >= xm ? a - x : b - x;
      d = golden * e;
    }
    // Moves by at least tol1, since values at closer points differ by little more than rounding.
    const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
    const double fu = -logWeight(u);
    if (fu <= fx) {
      (u < x ? b : a) = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      (u < x ? a : b) = u;
      // w holds the second best point and v the next, which the following parabola passes through
      // with x.
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  *best = -fx;
  return x;
}

}  // namespace tarnwick

#endif
