// QUADPACK's error estimate.
#include "numerics/kronrod_rule.h"

#include <algorithm>
#include <limits>

namespace tarnwick {
namespace detail {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

}  // namespace

// QUADPACK's error estimate of a Kronrod result from its Gauss companion.
double KronrodError(double kronrod, double gauss, double absIntegral, double absDeviation,
                    bool* atFloor) {
  double error = std::fabs(kronrod - gauss);
  if (absDeviation != 0.0 && error != 0.0) {
    const double t = 200.0 * error / absDeviation;
    error = absDeviation * std::min(1.0, t * std::sqrt(t));
  }
  *atFloor = false;
  if (absIntegral > std::numeric_limits<double>::min() / (50.0 * kEps)) {
    const double floor = 50.0 * kEps * absIntegral;
    if (floor >= error) {
      error = floor;
      *atFloor = true;
    }
  }
  return error;
}

}  // namespace detail
}  // namespace tarnwick
