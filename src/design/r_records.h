// Reading the model specification lists and measurement data frames: elements
// by name, the template matrix, data columns and column-position vectors.
#ifndef TARNWICK_DESIGN_R_RECORDS_H
#define TARNWICK_DESIGN_R_RECORDS_H

#include <RcppArmadillo.h>

namespace tarnwick {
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

}  // namespace detail
}  // namespace tarnwick

#endif
