// Point, vector and log evaluation of the posterior weight.
#include "entry/weights.h"

#include "posterior/integrands.h"
#include "posterior/prepared_person.h"

// Evaluates the posterior weight at one or many points through an integrand built once per call,
// or its log through a prepared person, which also handles censored values.
double PostW(const double& w, const tarnwick::ModelInputs& in) {
  const tarnwick::PostW weight(in);
  return weight(w);
}

Rcpp::NumericVector VPostW(const arma::vec& ws, const tarnwick::ModelInputs& in) {
  // One integrand serves every element.
  const tarnwick::PostW weight(in);
  Rcpp::NumericVector out(ws.n_elem);
  for (arma::uword i = 0; i < ws.n_elem; ++i) out[i] = weight(ws[i]);
  out.attr("dim") = R_NilValue;
  return out;
}

Rcpp::NumericVector LogPostW(const arma::vec& ws, const tarnwick::ModelInputs& in,
                             const Rcpp::LogicalVector& censored,
                             const Rcpp::NumericVector& over) {
  tarnwick::PreparedPerson person(in, censored);
  // Only length 2 switches interpolation on; any other length is ignored without an error.
  if (over.size() == 2) person.InterpolateCensored(over[0], over[1]);
  Rcpp::NumericVector out(ws.n_elem);
  // Without censored values the result carries no relError attribute.
  if (person.Censored() == 0) {
    for (arma::uword i = 0; i < ws.n_elem; ++i) out[i] = person.LogWeight(ws[i]);
    return out;
  }
  Rcpp::NumericVector relError(ws.n_elem);
  for (arma::uword i = 0; i < ws.n_elem; ++i) {
    out[i] = person.LogWeight(ws[i]);
    // Must be read before the next LogWeight call, since it refers to the latest evaluation.
    relError[i] = person.LastRelError();
  }
  out.attr("relError") = relError;
  return out;
}
