// R objects read as the design rebuilds need them: in place where R holds
// doubles, integers or logicals, through Rcpp's conversions otherwise.
#include "design/r_records.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "design/dependency_errors.h"

namespace tarnwick {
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
  if (static_cast<double>(n) > static_cast<double>(ARMA_MAX_UWORD)) ThrowTooLarge();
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

}  // namespace detail
}  // namespace tarnwick
