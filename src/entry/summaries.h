// The summaries behind _tarnwick_SummarisePosterior.
#ifndef TARNWICK_ENTRY_SUMMARIES_H
#define TARNWICK_ENTRY_SUMMARIES_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

// One person's posterior summaries on [lower, upper] as a named list; within is
// c(a, b) or empty, probs the quantiles' probabilities, tailFrom a w whose
// upper tail share is wanted (NA: none), censored empty or one flag per viral
// load.
Rcpp::List SummarisePosterior(const double& lower, const double& upper,
                              const Rcpp::NumericVector& within, const Rcpp::NumericVector& probs,
                              const double& relTol, const double& tailFrom,
                              const tarnwick::ModelInputs& in,
                              const Rcpp::LogicalVector& censored);

// The checks of the engine's preparation only: throws std::invalid_argument
// for an input wrong for the model; a valid person that the engine cannot
// represent passes.
void CheckPerson(const double& lower, const double& upper, const tarnwick::ModelInputs& in,
                 const Rcpp::LogicalVector& censored);

#endif
