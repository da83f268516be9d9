// The posterior weight of a time shift w, and w times it, as integrands.
#ifndef TARNWICK_POSTERIOR_INTEGRANDS_H
#define TARNWICK_POSTERIOR_INTEGRANDS_H

#include <RcppArmadillo.h>

#include "posterior/model_inputs.h"

namespace tarnwick {

namespace detail {

// Unnormalised posterior weight exp(l(w) - (priorOffset + w)^priorShape exp(eta(w))).
double PosteriorWeight(const ModelInputs& in, const double& w);

// What multiplies the weight: nothing, or w (after the exponential, never inside it).
struct Weight {
  static double Of(double, double weight) { return weight; }
};
struct TimesW {
  static double Of(double w, double weight) { return w * weight; }
};

}  // namespace detail

// The weight of w times Factor, over references to the fourteen model inputs.
template <typename Factor>
class WeightIntegrand {
 public:
  explicit WeightIntegrand(const ModelInputs& in) : in_(in) {}

  double operator()(const double& w) const {
    return Factor::Of(w, detail::PosteriorWeight(in_, w));
  }

 private:
  const ModelInputs in_;
};

// Posterior weight of w.
using PostW = WeightIntegrand<detail::Weight>;
// w times the posterior weight of w: the integrand of the posterior mean.
using MeanPostW = WeightIntegrand<detail::TimesW>;

}  // namespace tarnwick

#endif
