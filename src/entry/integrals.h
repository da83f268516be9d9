// The integrals behind _tarnwick_IntegratePostW and _tarnwick_IntegrateMeanPostW.
#ifndef TARNWICK_ENTRY_INTEGRALS_H
#define TARNWICK_ENTRY_INTEGRALS_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

// The integral from lower to upper of the weight (of w times the weight) as the
// list "value", "errorEstimate", "errorCode".
Rcpp::List IntegratePostW(const double& lower, const double& upper,
                          const tarnwick::ModelInputs& in);
Rcpp::List IntegrateMeanPostW(const double& lower, const double& upper,
                              const tarnwick::ModelInputs& in);

#endif
