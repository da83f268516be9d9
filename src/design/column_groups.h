// Model specification lists and measurement records: constants, lookups by
// name, and the column-group operations that the design-matrix rebuilds share.
#ifndef TARNWICK_DESIGN_COLUMN_GROUPS_H
#define TARNWICK_DESIGN_COLUMN_GROUPS_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Knots of the age and calendar spline bases, built when the library loads.
extern const Rcpp::NumericVector ageKnots;
extern const Rcpp::NumericVector calendarKnots;

// Added to DTime + w inside the logarithm.
constexpr double logDTimeOffset = 0.013;

namespace detail {

// Element of a list (or column of a data frame) by exact, whole name; first match wins.
SEXP Element(const Rcpp::List& x, const char* name);

// The template "dm" of a specification, copied into a new matrix.
arma::mat TemplateMatrix(const Rcpp::List& spec);

// A data-frame column as doubles.
arma::vec Column(const Rcpp::DataFrame& data, const char* name);

// A 1-based column-position vector as 0-based indices; an entry that names no
// column becomes an index that fails every bounds test.
arma::uvec Positions(const Rcpp::List& spec, const char* name);

// Writes the columns of `value` into the columns `cols` of `dm`, in order.
void WriteGroup(arma::mat& dm, const arma::uvec& cols, const arma::mat& value);

// Spline basis of `values - w` for `knots`, as a matrix.
arma::mat ShiftedBasis(const arma::vec& values, double w, const Rcpp::NumericVector& knots);

// Writes into `target` the columns `group` of `dm`, each times the column `time`.
void WriteTimeProduct(arma::mat& dm, const arma::uvec& target, const arma::uvec& group,
                      const arma::uvec& time);

}  // namespace detail
}  // namespace tarnwick

#endif
