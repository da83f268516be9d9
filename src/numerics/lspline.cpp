// Linear spline basis of a vector of values for a set of knots.
#include "numerics/lspline.h"

#include <climits>
#include <stdexcept>

namespace {

// NaN (R's NA included) passes through both bounds unchanged.
inline double Lower(double a, double b) { return (R_isnancpp(a) || a < b) ? a : b; }
inline double Upper(double a, double b) { return (R_isnancpp(a) || a > b) ? a : b; }

}  // namespace

namespace tarnwick {

Rcpp::NumericMatrix Lspline(const Rcpp::NumericVector& values,
                            const Rcpp::NumericVector& knots) {
  const R_xlen_t k = knots.size();
  const R_xlen_t n = values.size();
  detail::CheckSplineSizes(n, k);
  Rcpp::NumericMatrix basis(n, k + 1);
  detail::SplineBasis(values.begin(), n, knots.begin(), k, basis.begin());
  return basis;
}

namespace detail {

void CheckSplineSizes(R_xlen_t n, R_xlen_t k) {
  // The basis needs a first and a last knot.
  if (k == 0) throw std::invalid_argument("Lspline(): 'knots' must hold at least one knot");
  // An R matrix holds at most INT_MAX rows and columns.
  if (n > INT_MAX || k >= INT_MAX)
    throw std::length_error("Lspline(): too many values or knots for a matrix");
}

void SplineBasis(const double* v, R_xlen_t n, const double* kn, R_xlen_t k, double* out) {
  for (R_xlen_t i = 0; i < n; ++i) out[i] = Lower(v[i], kn[0]);
  for (R_xlen_t j = 1; j < k; ++j) {
    double* col = out + j * n;
    for (R_xlen_t i = 0; i < n; ++i)
      col[i] = Upper(Lower(v[i], kn[j]), kn[j - 1]) - kn[j - 1];
  }
  double* last = out + k * n;
  for (R_xlen_t i = 0; i < n; ++i) last[i] = Upper(v[i], kn[k - 1]) - kn[k - 1];
}

}  // namespace detail

}  // namespace tarnwick
