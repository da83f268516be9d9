// Posterior weight at one time shift and at a vector of time shifts.
#ifndef TARNWICK_POSTERIOR_EVALUATION_H
#define TARNWICK_POSTERIOR_EVALUATION_H

#include <RcppArmadillo.h>

// The functions behind the routines _tarnwick_PostW and _tarnwick_VPostW.
double PostW(const double& w, const arma::vec& y, const arma::mat& priorDesign,
             const double& priorOffset, const arma::mat& priorCoef, const double& priorShape,
             const arma::mat& beta, const arma::mat& reCov, const Rcpp::List& cd4Spec,
             const Rcpp::DataFrame& cd4Data, const Rcpp::List& vlSpec,
             const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
             const Rcpp::DataFrame& reData, const arma::mat& residCov);

Rcpp::NumericVector VPostW(const arma::vec& ws, const arma::vec& y, const arma::mat& priorDesign,
                           const double& priorOffset, const arma::mat& priorCoef,
                           const double& priorShape, const arma::mat& beta,
                           const arma::mat& reCov, const Rcpp::List& cd4Spec,
                           const Rcpp::DataFrame& cd4Data, const Rcpp::List& vlSpec,
                           const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
                           const Rcpp::DataFrame& reData, const arma::mat& residCov);

#endif
