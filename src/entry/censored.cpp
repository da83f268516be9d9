// Call frames of the censored values' probabilities: arguments checked and
// converted, the numerics' results returned as they are.
#include <RcppArmadillo.h>

#include "entry/censored.h"

#include <stdexcept>

#include "numerics/censored_probability.h"
#include "numerics/trivariate_normal.h"

namespace {

// Each routine turns its R arguments into Rcpp or Armadillo objects, tests some of their sizes,
// runs one calculation and returns a plain numeric vector. Scalar reads the target for both; it
// throws C++ exceptions, so it has to be called between BEGIN_RCPP and END_RCPP, which turn them
// into R errors. Nothing is kept from one call to the next.
double Scalar(SEXP x, const char* name) {
  const Rcpp::NumericVector v(x);
  if (v.size() != 1) throw std::invalid_argument(std::string(name) + " must be one number");
  return v[0];
}

}  // namespace

extern "C" SEXP _tarnwick_CensoredLogProbability(SEXP bounds, SEXP z, SEXP sd, SEXP mean,
                                                 SEXP cov, SEXP target, SEXP closed) {
  BEGIN_RCPP
  const arma::vec b = Rcpp::as<arma::vec>(bounds), s = Rcpp::as<arma::vec>(sd),
                  m = Rcpp::as<arma::vec>(mean);
  const arma::mat zz = Rcpp::as<arma::mat>(z), c = Rcpp::as<arma::mat>(cov);
  const double t = Scalar(target, "target");
  if (b.n_elem == 0) throw std::invalid_argument("bounds must hold at least one value");
  // The rule is sized by the number of bounds and the columns of z; the closed-form choice is set
  // before Log runs.
  tarnwick::CensoredProbability rule(b.n_elem, zz.n_cols);
  rule.UseClosedForms(Rcpp::as<bool>(closed));
  const tarnwick::LogProbability p = rule.Log(b, zz, s, m, c, t);
  return Rcpp::NumericVector::create(p.value, p.relError);
  END_RCPP
}

extern "C" SEXP _tarnwick_TrivariateLogCdf(SEXP bounds, SEXP cov, SEXP target) {
  BEGIN_RCPP
  const Rcpp::NumericVector b(bounds);
  const arma::mat c = Rcpp::as<arma::mat>(cov);
  // Tested before the call because b.begin() is a bare pointer that carries no length.
  if (b.size() != 3 || c.n_rows != 3 || c.n_cols != 3)
    throw std::invalid_argument("bounds must hold 3 values and cov be 3 x 3");
  const tarnwick::TrivariateResult r = tarnwick::TrivariateLogCdf(b.begin(), c, Scalar(target, "target"));
  return Rcpp::NumericVector::create(r.probability.value, r.probability.relError,
                                     r.certified ? 1.0 : 0.0);
  END_RCPP
}
