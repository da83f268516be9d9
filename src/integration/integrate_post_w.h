// Normalising integral of the posterior weight and the posterior-mean numerator.
#ifndef TARNWICK_INTEGRATION_INTEGRATE_POST_W_H
#define TARNWICK_INTEGRATION_INTEGRATE_POST_W_H

#include <RcppArmadillo.h>

// The functions behind _tarnwick_IntegratePostW and _tarnwick_IntegrateMeanPostW:
// the integral from lower to upper of the weight (of w times the weight) as the
// list "value", "errorEstimate", "errorCode".
Rcpp::List IntegratePostW(const double& lower, const double& upper, const arma::vec& y,
                          const arma::mat& priorDesign, const double& priorOffset,
                          const arma::mat& priorCoef, const double& priorShape,
                          const arma::mat& beta, const arma::mat& reCov,
                          const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
                          const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData,
                          const Rcpp::List& reSpec, const Rcpp::DataFrame& reData,
                          const arma::mat& residCov);

Rcpp::List IntegrateMeanPostW(const double& lower, const double& upper, const arma::vec& y,
                              const arma::mat& priorDesign, const double& priorOffset,
                              const arma::mat& priorCoef, const double& priorShape,
                              const arma::mat& beta, const arma::mat& reCov,
                              const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
                              const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData,
                              const Rcpp::List& reSpec, const Rcpp::DataFrame& reData,
                              const arma::mat& residCov);

#endif
