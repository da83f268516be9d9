// The knot vectors as R values.
#include "design/model_constants.h"

#include <iterator>

namespace tarnwick {

Rcpp::NumericVector AgeKnots() {
  return Rcpp::NumericVector(std::begin(kAgeKnots), std::end(kAgeKnots));
}

Rcpp::NumericVector CalendarKnots() {
  return Rcpp::NumericVector(std::begin(kCalendarKnots), std::end(kCalendarKnots));
}

}  // namespace tarnwick
