// The integration result list: "value", "errorEstimate", "errorCode", in this order.
#include "entry/integrals.h"

#include "integration/integrate_post_w.h"

namespace {

// Both integrals pass their limits and inputs unchanged to the integration code, which returns an
// IntegrationResult, and ResultList turns that into the R list, so the two routines give the same
// three elements, the error code among them as ordinary data.
Rcpp::List ResultList(const tarnwick::IntegrationResult& r) {
  return Rcpp::List::create(Rcpp::Named("value") = r.value,
                            Rcpp::Named("errorEstimate") = r.errorEstimate,
                            Rcpp::Named("errorCode") = r.errorCode);
}

}  // namespace

Rcpp::List IntegratePostW(const double& lower, const double& upper,
                          const tarnwick::ModelInputs& in) {
  return ResultList(tarnwick::IntegrateWeight(lower, upper, in));
}

Rcpp::List IntegrateMeanPostW(const double& lower, const double& upper,
                              const tarnwick::ModelInputs& in) {
  return ResultList(tarnwick::IntegrateWeightTimesW(lower, upper, in));
}
