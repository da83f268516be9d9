// The three design matrices of the joint model, rebuilt for a candidate time w.
#ifndef TARNWICK_DESIGN_DESIGN_MATRICES_H
#define TARNWICK_DESIGN_DESIGN_MATRICES_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Viral-load fixed-effects design: time, log time, age and calendar splines and
// the time and log-time interactions.
arma::mat UpdateVLDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                               const double& w);

// CD4 fixed-effects design: time, age and calendar splines and time interactions.
arma::mat UpdateCD4DesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                const double& w);

// Random-effects design: time and log time scaled by the marker indicators.
arma::mat UpdateRandEffDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                    const double& w);

}  // namespace tarnwick

#endif
