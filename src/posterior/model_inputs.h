// The fourteen model inputs of one person, and their parameter list.
#ifndef TARNWICK_POSTERIOR_MODEL_INPUTS_H
#define TARNWICK_POSTERIOR_MODEL_INPUTS_H

#include <RcppArmadillo.h>

// The fourteen inputs as the interface functions take them, in their fixed
// order and each by constant reference, and the same names as arguments.
#define TARNWICK_MODEL_INPUT_PARAMS                                                         \
  const arma::vec &y, const arma::mat &priorDesign, const double &priorOffset,            \
      const arma::mat &priorCoef, const double &priorShape, const arma::mat &beta,        \
      const arma::mat &reCov, const Rcpp::List &cd4Spec, const Rcpp::DataFrame &cd4Data, \
      const Rcpp::List &vlSpec, const Rcpp::DataFrame &vlData, const Rcpp::List &reSpec, \
      const Rcpp::DataFrame &reData, const arma::mat &residCov
#define TARNWICK_MODEL_INPUT_ARGS                                                             \
  y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, \
      vlData, reSpec, reData, residCov

namespace tarnwick {

// Held by reference: nothing is copied. Viral-load rows come first in y, the
// designs and residCov; beta holds the CD4 coefficients first.
struct ModelInputs {
  const arma::vec& y;
  const arma::mat& priorDesign;
  const double& priorOffset;
  const arma::mat& priorCoef;
  const double& priorShape;
  const arma::mat& beta;
  const arma::mat& reCov;
  const Rcpp::List& cd4Spec;
  const Rcpp::DataFrame& cd4Data;
  const Rcpp::List& vlSpec;
  const Rcpp::DataFrame& vlData;
  const Rcpp::List& reSpec;
  const Rcpp::DataFrame& reData;
  const arma::mat& residCov;
};

}  // namespace tarnwick

#endif
