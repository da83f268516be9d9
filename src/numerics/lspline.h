// Linear spline basis: one column per segment that the knots cut.
#ifndef TARNWICK_NUMERICS_LSPLINE_H
#define TARNWICK_NUMERICS_LSPLINE_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Basis of `values` for `knots`: n rows, one column more than there are knots;
// the function behind the routine _tarnwick_Lspline.
Rcpp::NumericMatrix Lspline(const Rcpp::NumericVector& values,
                            const Rcpp::NumericVector& knots);

namespace detail {

// Lspline's limits on the number of values and knots; throws when they are not met.
void CheckSplineSizes(R_xlen_t n, R_xlen_t k);

// Basis of the n values `v` for the k >= 1 knots `kn`, column by column into
// `out` (n * (k + 1) doubles): the arithmetic of Lspline without R objects.
void SplineBasis(const double* v, R_xlen_t n, const double* kn, R_xlen_t k, double* out);

}  // namespace detail
}  // namespace tarnwick

#endif
