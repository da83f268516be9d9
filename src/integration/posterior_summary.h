// Per-person posterior summaries of w from its log weight: mode, normalising
// constant (also as a logarithm), mean, quantiles and P(w in within), with an
// error estimate that bounds every one of them.
#ifndef TARNWICK_INTEGRATION_POSTERIOR_SUMMARY_H
#define TARNWICK_INTEGRATION_POSTERIOR_SUMMARY_H

#include <string>
#include <vector>

namespace tarnwick {

// The log weight of w, up to a constant; non-const so that it may reuse a workspace.
class LogWeightFunction {
 public:
  virtual ~LogWeightFunction() = default;
  virtual double operator()(double w) = 0;
  // The estimated relative error of the weight last returned.
  virtual double LastRelError() const { return 0.0; }
  // The relative accuracy the weights cannot be held beyond; a summary's
  // status holds it to the larger of this and relTol.
  virtual double AccuracyFloor() const { return 0.0; }
};

struct SummarySettings {
  double lower = 0.0;
  double upper = 0.0;
  bool hasWithin = false;
  double withinLower = 0.0;
  double withinUpper = 0.0;
  std::vector<double> probs;
  // the share of the posterior above tailFrom, read off the final partition
  bool hasTail = false;
  double tailFrom = 0.0;
  double relTol = 1e-8;
  // w's where the weight is not smooth (kinks, a pole); those outside (lower, upper) are ignored
  std::vector<double> breakpoints;
};

// One piece of the final partition; values are of the weight itself (not normalised).
struct SummaryPiece {
  double lower;
  double upper;
  double value;
  double errorEstimate;
  double meanValue;
  double meanErrorEstimate;
  int errorCode;
};

struct PosteriorSummary {
  double normConst = 0.0;
  double logNormConst = 0.0;
  double mean = 0.0;
  std::vector<double> quantiles;
  double prob = 0.0;  // NaN without within
  double tail = 0.0;  // NaN without tailFrom
  // Bounds the relative error of normConst, mean and the quantiles (each relative to
  // max(|value|, (upper - lower) / 1000)) and the absolute error of prob: the
  // integration's error and that of the weight's own values.
  double relError = 0.0;
  int errorCode = 0;
  bool integrated = false;  // false: relError, errorCode and pieces are not available
  std::string status;
  double mode = 0.0;
  double logMax = 0.0;
  int evaluations = 0;
  std::vector<SummaryPiece> pieces;
};

PosteriorSummary Summarise(LogWeightFunction& logWeight, const SummarySettings& settings);

}  // namespace tarnwick

#endif
