// Linear spline basis: one column per segment that the knots cut.
#ifndef TARNWICK_NUMERICS_LSPLINE_H
#define TARNWICK_NUMERICS_LSPLINE_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Basis of `values` for `knots`: n rows, one column more than there are knots.
Rcpp::NumericMatrix Lspline(const Rcpp::NumericVector& values,
                            const Rcpp::NumericVector& knots);

}  // namespace tarnwick

// The function behind the routine _tarnwick_Lspline.
Rcpp::NumericMatrix Lspline(const Rcpp::NumericVector& values,
                            const Rcpp::NumericVector& knots);

#endif
