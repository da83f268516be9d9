// Posterior weight at one time shift and at a vector of time shifts.
#ifndef TARNWICK_POSTERIOR_EVALUATION_H
#define TARNWICK_POSTERIOR_EVALUATION_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

// The functions behind the routines _tarnwick_PostW and _tarnwick_VPostW.
double PostW(const double& w, TARNWICK_MODEL_INPUT_PARAMS);
Rcpp::NumericVector VPostW(const arma::vec& ws, TARNWICK_MODEL_INPUT_PARAMS);

#endif
