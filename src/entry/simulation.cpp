// Call frame of the simulations' prior quantiles: arguments checked and
// converted, one quantile per row of prior covariates.
#include <RcppArmadillo.h>

#include "entry/simulation.h"

#include <stdexcept>
#include <vector>

#include "numerics/prior_quantiles.h"

// Computes one prior quantile per row of covariates: after the size checks a single grid object is
// built from w and power, then each row goes to it with the shared coefficients and that row's own
// probability.
extern "C" SEXP _tarnwick_PriorQuantiles(SEXP w, SEXP power, SEXP rows, SEXP coef,
                                         SEXP probs) {
  BEGIN_RCPP
  const Rcpp::NumericVector grid(w), powers(power), coefs(coef), p(probs);
  const Rcpp::NumericMatrix r(rows);
  if (grid.size() < 2 || powers.size() != grid.size()) {
    throw std::invalid_argument("w must hold at least 2 shifts, and power one value per shift");
  }
  if (r.ncol() != coefs.size() || r.ncol() < 3 || p.size() != r.nrow()) {
    throw std::invalid_argument(
        "rows must have one column per coefficient (at least 3), and probs one value per row");
  }
  tarnwick::PriorGrid prior(grid.begin(), powers.begin(), grid.size());
  std::vector<double> row(r.ncol());
  Rcpp::NumericVector out(r.nrow());
  for (int k = 0; k < r.nrow(); ++k) {
    // R stores matrices by column, so a row's values are not adjacent; the copy gives Quantile one
    // contiguous array.
    for (int j = 0; j < r.ncol(); ++j) row[j] = r(k, j);
    out[k] = prior.Quantile(row.data(), coefs.begin(), row.size(), p[k]);
  }
  return out;
  END_RCPP
}
