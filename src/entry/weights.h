// The weights behind _tarnwick_PostW, _tarnwick_VPostW and _tarnwick_LogPostW,
// as R values.
#ifndef TARNWICK_ENTRY_WEIGHTS_H
#define TARNWICK_ENTRY_WEIGHTS_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

// The posterior weight at w, and at every element of ws.
double PostW(const double& w, const tarnwick::ModelInputs& in);
Rcpp::NumericVector VPostW(const arma::vec& ws, const tarnwick::ModelInputs& in);

// The log weight at every element of ws from one prepared person; with
// censored values, the weights' estimated relative errors as attribute "relError";
// over: empty, or the interval whose censored interpolants are to be used.
Rcpp::NumericVector LogPostW(const arma::vec& ws, const tarnwick::ModelInputs& in,
                             const Rcpp::LogicalVector& censored,
                             const Rcpp::NumericVector& over);

#endif
