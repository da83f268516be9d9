// Adaptive Gauss-Kronrod integration of the posterior integrands.
#include "integration/integrate_post_w.h"

#include <cmath>
#include <stdexcept>

#include "posterior/integrands.h"

namespace {

// Fixed settings: the decimal 0.0001220703 (not 2^-13) for both tolerances.
constexpr int kSubdivisions = 100;
constexpr double kTolerance = 0.0001220703;
constexpr Numer::Integrator<double>::QuadratureRule kRule =
    Numer::Integrator<double>::GaussKronrod15;

Rcpp::List Integrate(const Numer::Func& integrand, const double& lower, const double& upper) {
  // The integrator would take a NaN limit as an infinite one and report success.
  if (std::isnan(lower)) throw std::invalid_argument("integration limit 'lower' is NaN");
  if (std::isnan(upper)) throw std::invalid_argument("integration limit 'upper' is NaN");
  double errorEstimate = 0.0;
  int errorCode = 0;
  const double value = Numer::integrate(integrand, lower, upper, errorEstimate, errorCode,
                                        kSubdivisions, kTolerance, kTolerance, kRule);
  return Rcpp::List::create(Rcpp::Named("value") = value,
                            Rcpp::Named("errorEstimate") = errorEstimate,
                            Rcpp::Named("errorCode") = errorCode);
}

}  // namespace

Rcpp::List IntegratePostW(const double& lower, const double& upper, const arma::vec& y,
                          const arma::mat& priorDesign, const double& priorOffset,
                          const arma::mat& priorCoef, const double& priorShape,
                          const arma::mat& beta, const arma::mat& reCov,
                          const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
                          const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData,
                          const Rcpp::List& reSpec, const Rcpp::DataFrame& reData,
                          const arma::mat& residCov) {
  const tarnwick::PostW integrand(y, priorDesign, priorOffset, priorCoef, priorShape, beta,
                                  reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData,
                                  residCov);
  return Integrate(integrand, lower, upper);
}

Rcpp::List IntegrateMeanPostW(const double& lower, const double& upper, const arma::vec& y,
                              const arma::mat& priorDesign, const double& priorOffset,
                              const arma::mat& priorCoef, const double& priorShape,
                              const arma::mat& beta, const arma::mat& reCov,
                              const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
                              const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData,
                              const Rcpp::List& reSpec, const Rcpp::DataFrame& reData,
                              const arma::mat& residCov) {
  const tarnwick::MeanPostW integrand(y, priorDesign, priorOffset, priorCoef, priorShape, beta,
                                      reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData,
                                      residCov);
  return Integrate(integrand, lower, upper);
}
