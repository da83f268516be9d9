// Point and vector evaluation of the posterior weight.
#include "posterior/evaluation.h"

#include "posterior/integrands.h"

double PostW(const double& w, const arma::vec& y, const arma::mat& priorDesign,
             const double& priorOffset, const arma::mat& priorCoef, const double& priorShape,
             const arma::mat& beta, const arma::mat& reCov, const Rcpp::List& cd4Spec,
             const Rcpp::DataFrame& cd4Data, const Rcpp::List& vlSpec,
             const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
             const Rcpp::DataFrame& reData, const arma::mat& residCov) {
  const tarnwick::PostW weight(y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                               cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov);
  return weight(w);
}

Rcpp::NumericVector VPostW(const arma::vec& ws, const arma::vec& y, const arma::mat& priorDesign,
                           const double& priorOffset, const arma::mat& priorCoef,
                           const double& priorShape, const arma::mat& beta,
                           const arma::mat& reCov, const Rcpp::List& cd4Spec,
                           const Rcpp::DataFrame& cd4Data, const Rcpp::List& vlSpec,
                           const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
                           const Rcpp::DataFrame& reData, const arma::mat& residCov) {
  // One integrand serves every element.
  const tarnwick::PostW weight(y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                               cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov);
  Rcpp::NumericVector out(ws.n_elem);
  for (arma::uword i = 0; i < ws.n_elem; ++i) out[i] = weight(ws[i]);
  out.attr("dim") = R_NilValue;
  return out;
}
