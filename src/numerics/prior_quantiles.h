// Quantiles of the prior term of the shift normalised over a grid of shifts,
// for the simulations: one person's prior row at a time, the grid shared.
#ifndef TARNWICK_NUMERICS_PRIOR_QUANTILES_H
#define TARNWICK_NUMERICS_PRIOR_QUANTILES_H

#include <cstddef>
#include <vector>

namespace tarnwick {

// The prior term exp(-power(w) exp(eta(w))) on the grid w, eta(w) the linear
// predictor of coef with the third covariate shifted by w; its trapezoid
// cumulative integral, inverted by linear interpolation. Every step runs in
// the order and precision of the R computation it replaces (a matrix product
// term by term, cumsum() in long double, approx()'s bisection), so the
// quantiles are the same to the last bit.
class PriorGrid {
 public:
  // w: n >= 2 increasing shifts; power: (priorOffset + w)^priorShape.
  PriorGrid(const double* w, const double* power, std::size_t n);

  // The shift below which the prior puts probability prob in [0, 1].
  double Quantile(const double* row, const double* coef, std::size_t terms, double prob);

 private:
  const double* w_;
  const double* power_;
  std::size_t n_;
  std::vector<double> f_, cdf_;
};

}  // namespace tarnwick

#endif
