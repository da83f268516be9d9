// Constants of the model: spline knots and the log-time offset.
#ifndef TARNWICK_DESIGN_MODEL_CONSTANTS_H
#define TARNWICK_DESIGN_MODEL_CONSTANTS_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Knots of the age and calendar spline bases, as plain values and as the R
// vectors built when the library loads.
constexpr double kAgeKnots[] = {25.0, 35.0, 45.0};
constexpr double kCalendarKnots[] = {16.0, 22.0};
extern const Rcpp::NumericVector ageKnots;
extern const Rcpp::NumericVector calendarKnots;

// Added to DTime + w inside the logarithm.
constexpr double logDTimeOffset = 0.013;

}  // namespace tarnwick

#endif
