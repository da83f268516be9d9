// Adaptive Gauss-Kronrod integration of the posterior integrands.
#include "integration/integrate_post_w.h"

#include <cmath>
#include <stdexcept>

#include "numerics/numerical.h"

#include "posterior/integrands.h"

namespace tarnwick {

namespace {

// Fixed settings: the decimal 0.0001220703 (not 2^-13) for both tolerances.
constexpr int kSubdivisions = 100;
constexpr double kTolerance = 0.0001220703;
constexpr Numer::Integrator<double>::QuadratureRule kRule =
    Numer::Integrator<double>::GaussKronrod15;

// An integrand as the integrator's Func, evaluated one point at a time.
template <typename Integrand>
class NumerFunc : public Numer::Func {
 public:
  explicit NumerFunc(const Integrand& f) : f_(f) {}
  double operator()(const double& w) const override { return f_(w); }

 private:
  const Integrand& f_;
};

template <typename Integrand>
IntegrationResult Integrate(const double& lower, const double& upper, const ModelInputs& in) {
  // The integrator would take a NaN limit as an infinite one and report success.
  if (std::isnan(lower)) throw std::invalid_argument("integration limit 'lower' is NaN");
  if (std::isnan(upper)) throw std::invalid_argument("integration limit 'upper' is NaN");
  const Integrand integrand(in);
  const NumerFunc<Integrand> f(integrand);
  IntegrationResult out{0.0, 0.0, 0};
  out.value = Numer::integrate(f, lower, upper, out.errorEstimate, out.errorCode, kSubdivisions,
                               kTolerance, kTolerance, kRule);
  return out;
}

}  // namespace

IntegrationResult IntegrateWeight(const double& lower, const double& upper,
                                  const ModelInputs& in) {
  return Integrate<PostW>(lower, upper, in);
}

IntegrationResult IntegrateWeightTimesW(const double& lower, const double& upper,
                                        const ModelInputs& in) {
  return Integrate<MeanPostW>(lower, upper, in);
}

}  // namespace tarnwick
