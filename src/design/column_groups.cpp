// Records contract shared by the three design-matrix rebuilds.
#include "design/column_groups.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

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

// Logical, integer and double vectors are read in place, as R's coercion to
// double would give them; every other type takes Rcpp's conversion, with its
// errors and warnings.
bool ReadInPlace(SEXP x) {
  const int type = TYPEOF(x);
  return type == REALSXP || type == INTSXP || type == LGLSXP;
}

// Calls f(i, value) for the n values of such a vector, each as R's coercion to
// double gives it (NA stays NA); values that are not in memory (ALTREP) are
// read one by one.
template <typename F>
void ForEachAsDouble(SEXP x, R_xlen_t n, F f) {
  const int type = TYPEOF(x);
  if (type == REALSXP) {
    const double* real = REAL_OR_NULL(x);
    if (real != nullptr)
      for (R_xlen_t i = 0; i < n; ++i) f(i, real[i]);
    else
      for (R_xlen_t i = 0; i < n; ++i) f(i, REAL_ELT(x, i));
    return;
  }
  const bool integer = type == INTSXP;
  const int* ints = integer ? INTEGER_OR_NULL(x) : LOGICAL_OR_NULL(x);
  for (R_xlen_t i = 0; i < n; ++i) {
    const int v = ints != nullptr ? ints[i] : (integer ? INTEGER_ELT(x, i) : LOGICAL_ELT(x, i));
    f(i, v == NA_INTEGER ? NA_REAL : static_cast<double>(v));
  }
}

// The n values of such a vector as doubles into `out`.
void CopyAsDouble(SEXP x, R_xlen_t n, double* out) {
  const double* real = TYPEOF(x) == REALSXP ? REAL_OR_NULL(x) : nullptr;
  if (real != nullptr)
    std::copy(real, real + n, out);
  else
    ForEachAsDouble(x, n, [out](R_xlen_t i, double v) { out[i] = v; });
}

// 0-based indices of a logical, integer or double vector of 1-based positions.
arma::uvec Indices(SEXP pos) {
  const R_xlen_t n = Rf_xlength(pos);
  if (static_cast<double>(n) > static_cast<double>(ARMA_MAX_UWORD))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  arma::uvec idx(n);
  arma::uword* out = idx.memptr();
  ForEachAsDouble(pos, n, [out](R_xlen_t i, double p) {
    // Positions are 1-based and truncate toward zero; below 1, NA/NaN and
    // 2^32 or more are tested before conversion, which would be undefined.
    out[i] = (p >= 1.0 && p < kPositionLimit) ? static_cast<arma::uword>(p) - 1 : kNoColumn;
  });
  return idx;
}

// The names attribute as Rf_getAttrib gives it, read from the attribute list;
// an object with a "dim" attribute (a 1-d array takes its dimnames) is left
// to Rf_getAttrib.
SEXP Names(SEXP x) {
  SEXP names = R_NilValue;
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) {
    if (TAG(a) == R_DimSymbol) return Rf_getAttrib(x, R_NamesSymbol);
    if (TAG(a) == R_NamesSymbol && names == R_NilValue) names = CAR(a);
  }
  return names;
}

// Armadillo's bounds test of a column position, with its exception and text.
void CheckColumn(arma::uword column, arma::uword columns) {
  if (column >= columns) throw std::out_of_range("Mat::elem(): index out of bounds");
}

}  // namespace

SEXP Element(const Rcpp::List& x, const char* name) {
  // The same scan as Rcpp's offset(), without building a std::string per call;
  // a name of another length (R strings hold no NUL) is passed over unread.
  const SEXP names = Names(x);
  if (!Rf_isNull(names) && !ALTREP(names)) {
    const SEXP* candidates = STRING_PTR_RO(names);
    const std::size_t length = std::strlen(name);
    const R_xlen_t n = x.size();
    for (R_xlen_t i = 0; i < n; ++i) {
      if (static_cast<std::size_t>(LENGTH(candidates[i])) == length &&
          std::memcmp(CHAR(candidates[i]), name, length) == 0)
        return VECTOR_ELT(x, i);
    }
  }
  // Throws "Object was created without names." or "Index out of bounds: [index='...']."
  return x[x.offset(name)];
}

arma::mat TemplateMatrix(const Rcpp::List& spec) {
  const SEXP dm = Element(spec, "dm");
  if (ReadInPlace(dm)) {
    const SEXP dims = Rf_getAttrib(dm, R_DimSymbol);
    if (!Rf_isNull(dims) && Rf_length(dims) == 2) {
      const int* d = INTEGER(dims);
      arma::mat out(d[0], d[1]);
      CopyAsDouble(dm, Rf_xlength(dm), out.memptr());
      return out;
    }
  }
  return Rcpp::as<arma::mat>(dm);
}

arma::vec Column(const Rcpp::DataFrame& data, const char* name) {
  const SEXP column = Element(data, name);
  if (ReadInPlace(column)) {
    arma::vec out(Rf_length(column));
    CopyAsDouble(column, Rf_xlength(column), out.memptr());
    return out;
  }
  return Rcpp::as<arma::vec>(column);
}

arma::uvec Positions(const Rcpp::List& spec, const char* name) {
  const SEXP element = Element(spec, name);
  if (ReadInPlace(element)) return Indices(element);
  // NumericVector's conversion decides the errors and warnings of other types.
  const Rcpp::NumericVector converted(element);
  return Indices(converted);
}

void WriteGroup(arma::mat& dm, const arma::uvec& cols, const arma::mat& value) {
  // Sizes are compared before anything is written; positions as they are copied.
  dm.cols(cols) = value;
}

arma::mat ShiftedBasis(const arma::vec& values, double w, const Rcpp::NumericVector& knots) {
  // Lspline's limits and arithmetic, written straight into a dense matrix.
  const R_xlen_t k = knots.size();
  CheckSplineSizes(values.n_elem, k);
  const arma::vec shifted = values - w;
  arma::mat basis(values.n_elem, k + 1);
  SplineBasis(shifted.memptr(), shifted.n_elem, knots.begin(), k, basis.memptr());
  return basis;
}

void WriteTimeProduct(arma::mat& dm, const arma::uvec& target, const arma::uvec& group,
                      const arma::uvec& time) {
  // The checks of dm.cols(group), of product.each_col() %= dm.cols(time) and of
  // the group write, in this order; the whole product is formed before any
  // column is written, since the target may overlap the group or the time.
  for (const arma::uword c : group) CheckColumn(c, dm.n_cols);
  for (const arma::uword c : time) CheckColumn(c, dm.n_cols);
  if (time.n_elem != 1) {
    std::ostringstream msg;
    msg << "each_col(): incompatible size; expected " << dm.n_rows << "x1, got " << dm.n_rows
        << 'x' << time.n_elem;
    throw std::logic_error(msg.str());
  }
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
