// Records contract shared by the three design-matrix rebuilds.
#include "design/column_groups.h"

#include <limits>

#include "numerics/lspline.h"

namespace tarnwick {

const Rcpp::NumericVector ageKnots = Rcpp::NumericVector::create(25.0, 35.0, 45.0);
const Rcpp::NumericVector calendarKnots = Rcpp::NumericVector::create(16.0, 22.0);

namespace detail {

namespace {

// Above every column index a matrix can have.
constexpr arma::uword kNoColumn = std::numeric_limits<arma::uword>::max();
// 2^32: the first position that no 32-bit index can name.
constexpr double kPositionLimit = 4294967296.0;

}  // namespace

SEXP Element(const Rcpp::List& x, const char* name) {
  // Throws "Object was created without names." or "Index out of bounds: [index='...']."
  return x[x.offset(name)];
}

arma::mat TemplateMatrix(const Rcpp::List& spec) {
  return Rcpp::as<arma::mat>(Element(spec, "dm"));
}

arma::vec Column(const Rcpp::DataFrame& data, const char* name) {
  return Rcpp::as<arma::vec>(Element(data, name));
}

arma::uvec Positions(const Rcpp::List& spec, const char* name) {
  const Rcpp::NumericVector pos(Element(spec, name));
  if (static_cast<double>(pos.size()) > static_cast<double>(ARMA_MAX_UWORD))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  arma::uvec idx(pos.size());
  for (R_xlen_t i = 0; i < pos.size(); ++i) {
    const double p = pos[i];
    // Positions are 1-based and truncate toward zero; below 1, NA/NaN and
    // 2^32 or more are tested before conversion, which would be undefined.
    idx[i] = (p >= 1.0 && p < kPositionLimit) ? static_cast<arma::uword>(p) - 1 : kNoColumn;
  }
  return idx;
}

void WriteGroup(arma::mat& dm, const arma::uvec& cols, const arma::mat& value) {
  // Sizes are compared before anything is written; positions as they are copied.
  dm.cols(cols) = value;
}

arma::mat ShiftedBasis(const arma::vec& values, double w, const Rcpp::NumericVector& knots) {
  Rcpp::NumericVector shifted(values.n_elem);
  for (arma::uword i = 0; i < values.n_elem; ++i) shifted[i] = values[i] - w;
  const Rcpp::NumericMatrix basis = tarnwick::Lspline(shifted, knots);
  return Rcpp::as<arma::mat>(basis);
}

void WriteTimeProduct(arma::mat& dm, const arma::uvec& target, const arma::uvec& group,
                      const arma::uvec& time) {
  arma::mat product = dm.cols(group);
  product.each_col() %= dm.cols(time);
  WriteGroup(dm, target, product);
}

}  // namespace detail
}  // namespace tarnwick
