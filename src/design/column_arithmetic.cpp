// Column-group writes, shifted spline bases and time products on a design matrix.
#include "design/column_arithmetic.h"

#include "design/dependency_errors.h"
#include "numerics/lspline.h"

namespace tarnwick {
namespace detail {

void WriteGroup(arma::mat& dm, const arma::uvec& cols, const arma::mat& value) {
  // Sizes are compared before anything is written; positions as they are copied.
  dm.cols(cols) = value;
}

arma::mat ShiftedBasis(const arma::vec& values, double w, const double* knots, R_xlen_t k) {
  // Lspline's limits and arithmetic, written straight into a dense matrix.
  CheckSplineSizes(values.n_elem, k);
  const arma::vec shifted = values - w;
  arma::mat basis(values.n_elem, k + 1);
  SplineBasis(shifted.memptr(), shifted.n_elem, knots, k, basis.memptr());
  return basis;
}

void WriteTimeProduct(arma::mat& dm, const arma::uvec& target, const arma::uvec& group,
                      const arma::uvec& time) {
  // The checks of dm.cols(group), of product.each_col() %= dm.cols(time) and of
  // the group write, in this order; the whole product is formed before any
  // column is written, since the target may overlap the group or the time.
  for (const arma::uword c : group) CheckColumn(c, dm.n_cols);
  for (const arma::uword c : time) CheckColumn(c, dm.n_cols);
  CheckEachColSize(dm.n_rows, time.n_elem);
  const arma::uword rows = dm.n_rows;
  arma::mat product(rows, group.n_elem);
  const double* timeColumn = dm.memptr() + time[0] * rows;
  for (arma::uword j = 0; j < group.n_elem; ++j) {
    const double* from = dm.memptr() + group[j] * rows;
    double* to = product.memptr() + j * rows;
    for (arma::uword i = 0; i < rows; ++i) to[i] = from[i] * timeColumn[i];
  }
  WriteGroup(dm, target, product);
}

}  // namespace detail
}  // namespace tarnwick
