// The column-group operations that the design-matrix rebuilds are made of.
#ifndef TARNWICK_DESIGN_COLUMN_ARITHMETIC_H
#define TARNWICK_DESIGN_COLUMN_ARITHMETIC_H

#include <RcppArmadillo.h>

namespace tarnwick {
namespace detail {

// Writes the columns of `value` into the columns `cols` of `dm`, in order.
void WriteGroup(arma::mat& dm, const arma::uvec& cols, const arma::mat& value);

// Spline basis of `values - w` for the k `knots`, as a matrix.
arma::mat ShiftedBasis(const arma::vec& values, double w, const double* knots, R_xlen_t k);

// Writes into `target` the columns `group` of `dm`, each times the column `time`.
void WriteTimeProduct(arma::mat& dm, const arma::uvec& target, const arma::uvec& group,
                      const arma::uvec& time);

}  // namespace detail
}  // namespace tarnwick

#endif
