// Constants of the model: spline knots and the log-time offset.
#ifndef TARNWICK_DESIGN_MODEL_CONSTANTS_H
#define TARNWICK_DESIGN_MODEL_CONSTANTS_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Knots of the age and calendar spline bases.
constexpr double kAgeKnots[] = {25.0, 35.0, 45.0};
constexpr double kCalendarKnots[] = {16.0, 22.0};
constexpr R_xlen_t kAgeKnotCount = sizeof(kAgeKnots) / sizeof(kAgeKnots[0]);
constexpr R_xlen_t kCalendarKnotCount = sizeof(kCalendarKnots) / sizeof(kCalendarKnots[0]);

// The same knots as new R vectors, built when asked for (never while the
// library loads).
Rcpp::NumericVector AgeKnots();
Rcpp::NumericVector CalendarKnots();

// Added to DTime + w inside the logarithm.
constexpr double logDTimeOffset = 0.013;

}  // namespace tarnwick

#endif
