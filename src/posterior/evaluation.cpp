// Point and vector evaluation of the posterior weight.
#include "posterior/evaluation.h"

#include "posterior/integrands.h"

double PostW(const double& w, TARNWICK_MODEL_INPUT_PARAMS) {
  const tarnwick::PostW weight(TARNWICK_MODEL_INPUT_ARGS);
  return weight(w);
}

Rcpp::NumericVector VPostW(const arma::vec& ws, TARNWICK_MODEL_INPUT_PARAMS) {
  // One integrand serves every element.
  const tarnwick::PostW weight(TARNWICK_MODEL_INPUT_ARGS);
  Rcpp::NumericVector out(ws.n_elem);
  for (arma::uword i = 0; i < ws.n_elem; ++i) out[i] = weight(ws[i]);
  out.attr("dim") = R_NilValue;
  return out;
}
