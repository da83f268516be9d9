// Prior quantiles on a grid of shifts (see the header).
#include "numerics/prior_quantiles.h"

#include <cmath>

namespace tarnwick {

PriorGrid::PriorGrid(const double* w, const double* power, std::size_t n)
    : w_(w), power_(power), n_(n), f_(n), cdf_(n) {}

double PriorGrid::Quantile(const double* row, const double* coef, std::size_t terms,
                           double prob) {
  double top = -INFINITY;
  for (std::size_t i = 0; i < n_; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < terms; ++j) {
      eta = eta + coef[j] * (j == 2 ? row[j] - w_[i] : row[j]);
    }
    f_[i] = -power_[i] * std::exp(eta);
    if (f_[i] > top) top = f_[i];
  }
  // scaled so that the largest value is 1: no underflow of all
  for (std::size_t i = 0; i < n_; ++i) f_[i] = std::exp(f_[i] - top);
  long double sum = 0.0L;
  cdf_[0] = 0.0;
  for (std::size_t i = 1; i < n_; ++i) {
    const double piece = (f_[i] + f_[i - 1]) / 2;
    sum += piece;
    cdf_[i] = static_cast<double>(sum);
  }
  const double v = prob * cdf_[n_ - 1];
  if (v < cdf_[0] || v > cdf_[n_ - 1]) return NAN;
  // bisection: cdf_[i] <= v <= cdf_[j]
  std::size_t i = 0, j = n_ - 1;
  while (i < j - 1) {
    const std::size_t mid = (i + j) / 2;
    if (v < cdf_[mid]) {
      j = mid;
    } else {
      i = mid;
    }
  }
  if (v == cdf_[j]) return w_[j];
  if (v == cdf_[i]) return w_[i];
  return w_[i] + (w_[j] - w_[i]) * ((v - cdf_[i]) / (cdf_[j] - cdf_[i]));
}

}  // namespace tarnwick
