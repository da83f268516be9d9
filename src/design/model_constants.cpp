// The knot vectors, built from the plain constants when the library loads.
#include "design/model_constants.h"

#include <iterator>

namespace tarnwick {

const Rcpp::NumericVector ageKnots(std::begin(kAgeKnots), std::end(kAgeKnots));
const Rcpp::NumericVector calendarKnots(std::begin(kCalendarKnots), std::end(kCalendarKnots));

}  // namespace tarnwick
