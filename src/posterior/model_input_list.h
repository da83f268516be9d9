// The fourteen model inputs of one person, listed once: every spelling of
// them (routine arguments, conversions, the struct) is generated from here.
#ifndef TARNWICK_POSTERIOR_MODEL_INPUT_LIST_H
#define TARNWICK_POSTERIOR_MODEL_INPUT_LIST_H

// X(type, name, how R hands it over: VALUE converted, LIST a list or data
// frame), in the routines' fixed order. Viral-load rows come first in y, the
// designs and residCov; beta holds the CD4 coefficients first.
#define TARNWICK_MODEL_INPUTS(X)                                                  \
  X(arma::vec, y, VALUE)                                                          \
  X(arma::mat, priorDesign, VALUE)                                                \
  X(double, priorOffset, VALUE)                                                   \
  X(arma::mat, priorCoef, VALUE)                                                  \
  X(double, priorShape, VALUE)                                                    \
  X(arma::mat, beta, VALUE)                                                       \
  X(arma::mat, reCov, VALUE)                                                      \
  X(Rcpp::List, cd4Spec, LIST)                                                    \
  X(Rcpp::DataFrame, cd4Data, LIST)                                               \
  X(Rcpp::List, vlSpec, LIST)                                                     \
  X(Rcpp::DataFrame, vlData, LIST)                                                \
  X(Rcpp::List, reSpec, LIST)                                                     \
  X(Rcpp::DataFrame, reData, LIST)                                                \
  X(arma::mat, residCov, VALUE)

#endif
