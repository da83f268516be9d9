// The summary list: what the engine found, NA where a value does not exist.
#include "entry/summaries.h"

#include <cmath>
#include <stdexcept>

#include "integration/posterior_summary.h"
#include "numerics/unrepresentable.h"
#include "posterior/prepared_person.h"

namespace {

// Turns one person's inputs into an R list of posterior summaries. Limits and options are checked
// first, then the person is prepared, its log weight is wrapped for the summariser, and the result
// is copied out. Two conditions decide between a number and NA: whether the integration ran at
// all, and whether the log normalising constant is finite. A second entry point runs just the
// checks and the preparation.
Rcpp::RObject PiecesList(const std::vector<tarnwick::SummaryPiece>& pieces) {
  const R_xlen_t n = static_cast<R_xlen_t>(pieces.size());
  Rcpp::NumericVector lower(n), upper(n), value(n), error(n), meanValue(n), meanError(n);
  Rcpp::IntegerVector code(n);
  for (R_xlen_t k = 0; k < n; ++k) {
    const tarnwick::SummaryPiece& p = pieces[static_cast<std::size_t>(k)];
    lower[k] = p.lower;
    upper[k] = p.upper;
    value[k] = p.value;
    error[k] = p.errorEstimate;
    meanValue[k] = p.meanValue;
    meanError[k] = p.meanErrorEstimate;
    code[k] = p.errorCode;
  }
  // Value and mean numerator of a piece come from the same partition, so one code vector serves
  // both errorCode and meanErrorCode.
  return Rcpp::List::create(Rcpp::Named("lower") = lower, Rcpp::Named("upper") = upper,
                            Rcpp::Named("value") = value, Rcpp::Named("errorEstimate") = error,
                            Rcpp::Named("errorCode") = code,
                            Rcpp::Named("meanValue") = meanValue,
                            Rcpp::Named("meanErrorEstimate") = meanError,
                            Rcpp::Named("meanErrorCode") = code);
}

double OrNA(bool available, double v) { return available ? v : NA_REAL; }

// The log weight of a prepared person, as the summariser evaluates it.
class PersonLogWeight : public tarnwick::LogWeightFunction {
 public:
  // Keeps a reference, so the person must outlive this object.
  explicit PersonLogWeight(tarnwick::PreparedPerson& person) : person_(person) {}
  double operator()(double w) override { return person_.LogWeight(w); }
  double LastRelError() const override { return person_.LastRelError(); }
  // The summariser judges its final status against the larger of relTol and this floor; 0.0 leaves
  // relTol alone in charge.
  double AccuracyFloor() const override {
    return person_.Censored() > 0 && person_.LowRank() ? tarnwick::CensoredProbability::kFloor
                                                       : 0.0;
  }

 private:
  tarnwick::PreparedPerson& person_;
};

void CheckLimits(const double& lower, const double& upper) {
  // The negated comparison also catches NaN, for which lower < upper is false. Limits such as 0
  // and Inf pass it and are stopped by isfinite.
  if (!(lower < upper) || !std::isfinite(lower) || !std::isfinite(upper)) {
    throw std::invalid_argument("'lower' and 'upper' must be finite with lower < upper");
  }
}

}  // namespace

Rcpp::List SummarisePosterior(const double& lower, const double& upper,
                              const Rcpp::NumericVector& within, const Rcpp::NumericVector& probs,
                              const double& relTol, const double& tailFrom,
                              const tarnwick::ModelInputs& in,
                              const Rcpp::LogicalVector& censored) {
  CheckLimits(lower, upper);
  if (!(relTol > 0.0)) throw std::invalid_argument("'relTol' must be positive");
  if (within.size() != 0 && within.size() != 2) {
    throw std::invalid_argument("'within' must be empty or of length 2");
  }
  // Equal or infinite ends are accepted. The summariser clamps them to the limits, so c(-Inf, 3)
  // on [0, 10] acts as [0, 3], while c(2, 2) contains no piece and gives prob 0.
  if (within.size() == 2 && !(within[0] <= within[1])) {
    throw std::invalid_argument("'within' must be ordered and not NaN");
  }
  for (const double p : probs) {
    // The ends 0 and 1 need no root search: they return lower and upper themselves.
    if (!(p >= 0.0 && p <= 1.0)) throw std::invalid_argument("'probs' must lie in [0, 1]");
  }
  tarnwick::SummarySettings settings;
  settings.lower = lower;
  settings.upper = upper;
  settings.relTol = relTol;
  if (within.size() == 2) {
    settings.hasWithin = true;
    settings.withinLower = within[0];
    settings.withinUpper = within[1];
  }
  settings.probs.assign(probs.begin(), probs.end());
  // R's NA is a NaN in C++, so NA and NaN both mean that no tail is wanted; an infinite value is
  // an error.
  if (!std::isnan(tailFrom)) {
    if (!std::isfinite(tailFrom)) throw std::invalid_argument("'tailFrom' must be finite or NA");
    settings.hasTail = true;
    settings.tailFrom = tailFrom;
  }
  tarnwick::PreparedPerson person(in, censored);
  person.RequireShiftsFrom(lower);
  person.InterpolateCensored(lower, upper);
  // Breakpoints at the person's kinks and the prior's pole.
  settings.breakpoints = person.Kinks();
  // No filtering is needed here, because the summariser drops breakpoints that are not strictly
  // between the limits.
  settings.breakpoints.push_back(person.Pole());
  PersonLogWeight logWeight(person);
  const tarnwick::PosteriorSummary s = tarnwick::Summarise(logWeight, settings);

  // Tested on the log because normConst itself may underflow: a log of -800 gives normConst 0, yet
  // mean and quantiles are still valid.
  const bool usable = std::isfinite(s.logNormConst);
  Rcpp::NumericVector quantiles(probs.size());
  for (R_xlen_t i = 0; i < quantiles.size(); ++i) {
    quantiles[i] = OrNA(usable, s.quantiles[static_cast<std::size_t>(i)]);
  }
  // relError, errorCode, mode and pieces depend on integrated instead of usable, so a partition
  // whose total is not finite can still be inspected.
  return Rcpp::List::create(
      Rcpp::Named("normConst") = s.normConst, Rcpp::Named("logNormConst") = s.logNormConst,
      Rcpp::Named("mean") = OrNA(usable, s.mean), Rcpp::Named("quantiles") = quantiles,
      Rcpp::Named("prob") = OrNA(usable && settings.hasWithin, s.prob),
      Rcpp::Named("tail") = OrNA(usable && settings.hasTail, s.tail),
      Rcpp::Named("relError") = OrNA(s.integrated, s.relError),
      Rcpp::Named("errorCode") = s.integrated ? s.errorCode : NA_INTEGER,
      Rcpp::Named("status") = s.status, Rcpp::Named("mode") = OrNA(s.integrated, s.mode),
      Rcpp::Named("evaluations") = s.evaluations,
      Rcpp::Named("pieces") = s.integrated ? PiecesList(s.pieces) : Rcpp::RObject());
}

// Stops before interpolation and integration. Only Unrepresentable is caught, so a
// std::invalid_argument from the limits or the preparation reaches the caller.
void CheckPerson(const double& lower, const double& upper, const tarnwick::ModelInputs& in,
                 const Rcpp::LogicalVector& censored) {
  CheckLimits(lower, upper);
  try {
    const tarnwick::PreparedPerson person(in, censored);
    person.RequireShiftsFrom(lower);
  } catch (const tarnwick::Unrepresentable&) {
    // valid: the reference path takes it
  }
}
