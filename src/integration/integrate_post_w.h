// Normalising integral of the posterior weight and the posterior-mean numerator.
#ifndef TARNWICK_INTEGRATION_INTEGRATE_POST_W_H
#define TARNWICK_INTEGRATION_INTEGRATE_POST_W_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

namespace tarnwick {

// The integrator's three outputs.
struct IntegrationResult {
  double value;
  double errorEstimate;
  int errorCode;
};

// The integral from lower to upper of the weight, and of w times the weight.
IntegrationResult IntegrateWeight(const double& lower, const double& upper,
                                  const ModelInputs& in);
IntegrationResult IntegrateWeightTimesW(const double& lower, const double& upper,
                                        const ModelInputs& in);

}  // namespace tarnwick

#endif
