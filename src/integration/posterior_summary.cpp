// Posterior summaries on the log scale. The weight is normalised by its value
// at the mode, so persons whose weight underflows as a number still get
// summaries; the normalising constant, the mean numerator and the cumulative
// weight come from one adaptive partition under a global error control that
// covers every summary.
#include "integration/posterior_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "integration/status_text.h"
#include "numerics/brent_maximum.h"
#include "numerics/kronrod_rule.h"
#include "numerics/piece_polynomial.h"


namespace tarnwick {

namespace {

constexpr int kGridCells = 32;
constexpr int kMaxPieces = 1000;
constexpr int kMaxRefinements = 8;
// A peak whose log weight drops by more than this across a grid cell gets
// pieces of its own width.
constexpr double kPeakDrop = 30.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The log weight, counted, and the weight normalised by exp(logMax).
class Weight {
 public:
  explicit Weight(LogWeightFunction& logWeight) : logWeight_(logWeight) {}
  double Log(double w) {
    ++evaluations;
    return logWeight_(w);
  }
  double operator()(double w) { return std::exp(Log(w) - logMax); }
  double LastRelError() const { return logWeight_.LastRelError(); }
  double AccuracyFloor() const { return logWeight_.AccuracyFloor(); }

  double logMax = 0.0;
  int evaluations = 0;

 private:
  LogWeightFunction& logWeight_;
};

using Piece = KronrodPiece;

Piece Kronrod21(Weight& weight, double a, double b) { return KronrodRule<21>(weight, a, b); }

double LocalMaximum(Weight& weight, double a, double b, double tol, double* best) {
  return BrentMaximum([&weight](double w) { return weight.Log(w); }, a, b, tol, best);
}

// A quantile being controlled: its position and the weight there, estimated
// from the partition until the quantile is solved.
struct Target {
  double p;
  double at;
  double weight;
  bool solved;
  double tolerance;  // of the root search, in w
};

class Summariser {
 public:
  Summariser(LogWeightFunction& logWeight, const SummarySettings& settings)
      : weight_(logWeight), s_(settings), width_(settings.upper - settings.lower) {
    if (s_.hasWithin) {
      cutLower_ = std::min(std::max(s_.withinLower, s_.lower), s_.upper);
      cutUpper_ = std::min(std::max(s_.withinUpper, s_.lower), s_.upper);
    }
  }

  PosteriorSummary Run();

 private:
  bool Inside(double x) const { return x > s_.lower && x < s_.upper; }
  double Scale(double v) const { return std::max(std::fabs(v), 1e-3 * width_); }
  bool InWithin(const Piece& p) const {
    return s_.hasWithin && p.lower >= cutLower_ && p.upper <= cutUpper_;
  }
  // A piece's error estimates of one source: the integration's, or those
  // that the errors of the weight's own values cause.
  static double ErrorOf(const Piece& p, bool values) { return values ? p.weightError : p.error; }
  static double MeanErrorOf(const Piece& p, bool values) {
    return values ? p.meanWeightError : p.meanError;
  }
  struct ErrorSums {
    double total = 0.0, mean = 0.0, within = 0.0;
  };

  std::vector<double> Breakpoints(PosteriorSummary* out);
  void Refine(std::vector<Target>* targets, double tolerance, int* errorCode);
  void Totals();
  void Shares(const std::vector<Target>& targets, const std::vector<std::size_t>& home,
              bool values, std::vector<double>* share) const;
  double SolveQuantile(Target* target, double* residualError);
  std::vector<double> SummaryErrors(const std::vector<Target>& targets,
                                    const std::vector<double>& subErrors, bool values) const;
  double TargetError(const Target& target, double subError, bool values) const;

  Weight weight_;
  const SummarySettings& s_;
  const double width_;
  double cutLower_ = 0.0, cutUpper_ = 0.0;
  std::vector<Piece> pieces_, next_;
  std::vector<double> cumulative_;  // normalised weight below each piece
  double total_ = 0.0, meanTotal_ = 0.0, withinTotal_ = 0.0;
  ErrorSums errors_[2];  // [0]: of the integration, [1]: of the weight's values
};

void Summariser::Totals() {
  total_ = meanTotal_ = withinTotal_ = 0.0;
  errors_[0] = errors_[1] = ErrorSums();
  cumulative_.resize(pieces_.size());
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const Piece& p = pieces_[k];
    cumulative_[k] = total_;
    total_ += p.value;
    meanTotal_ += p.meanValue;
    if (InWithin(p)) withinTotal_ += p.value;
    for (const bool values : {false, true}) {
      ErrorSums& e = errors_[values];
      e.total += ErrorOf(p, values);
      e.mean += MeanErrorOf(p, values);
      if (InWithin(p)) e.within += ErrorOf(p, values);
    }
  }
}

// Grid of the log weight, then the mode by local maximisation from the largest
// grid value; breakpoints at the kinks, the ends of within, the mode, around a
// peak narrower than the grid and at the ends of the region that matters.
std::vector<double> Summariser::Breakpoints(PosteriorSummary* out) {
  std::vector<double> fixed;
  if (s_.hasWithin) {
    fixed.push_back(cutLower_);
    fixed.push_back(cutUpper_);
  }
  for (double b : s_.breakpoints) {
    if (Inside(b)) fixed.push_back(b);
  }
  std::vector<double> grid(kGridCells + 1);
  const double step = width_ / kGridCells;
  grid[0] = s_.lower;
  for (int i = 1; i < kGridCells; ++i) grid[i] = s_.lower + i * step;
  grid[kGridCells] = s_.upper;
  grid.insert(grid.end(), fixed.begin(), fixed.end());
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());

  std::vector<double> logs(grid.size());
  std::size_t top = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    logs[i] = weight_.Log(grid[i]);
    if (std::isnan(logs[i]) || logs[i] == std::numeric_limits<double>::infinity()) {
      char buffer[128];
      std::snprintf(buffer, sizeof buffer, "weight is %s at w = %.6g",
                    std::isnan(logs[i]) ? "NaN" : "Inf", grid[i]);
      out->status = buffer;
      out->normConst = std::isnan(logs[i]) ? kNaN : logs[i];
      out->logNormConst = out->normConst;
      return {};
    }
    if (logs[i] > logs[top]) top = i;
  }
  if (logs[top] == -std::numeric_limits<double>::infinity()) {
    out->status = "normalising constant is zero: the weight underflows on the whole interval";
    out->normConst = 0.0;
    out->logNormConst = -std::numeric_limits<double>::infinity();
    return {};
  }

  const std::size_t left = top == 0 ? 0 : top - 1;
  const std::size_t right = std::min(top + 1, grid.size() - 1);
  double logMax = logs[top];
  double mode = grid[top];
  double found = 0.0;
  const double x = LocalMaximum(weight_, grid[left], grid[right],
                                1e-6 * (grid[right] - grid[left]), &found);
  if (found > logMax) {
    logMax = found;
    mode = x;
  }
  weight_.logMax = logMax;
  out->mode = mode;
  out->logMax = logMax;

  std::vector<double> breaks = fixed;
  breaks.push_back(s_.lower);
  breaks.push_back(s_.upper);
  if (Inside(mode)) breaks.push_back(mode);
  // each side of a peak that drops steeply within its grid cell
  for (const std::size_t neighbour : {left, right}) {
    const double reach = grid[neighbour] - mode;
    if (reach == 0.0 || logMax - logs[neighbour] <= kPeakDrop) continue;
    double d = 0.5 * reach;
    for (int halving = 0; halving < 60 && mode + d != mode; ++halving, d *= 0.5) {
      if (logMax - weight_.Log(mode + d) <= kPeakDrop) break;
    }
    breaks.push_back(mode + d);
    if (std::fabs(2.0 * d) < std::fabs(reach)) breaks.push_back(mode + 2.0 * d);
  }
  // the grid points just outside the region where the weight is not negligible
  const double negligible = logMax + std::log(1e-3 * s_.relTol);
  std::size_t first = grid.size(), last = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (logs[i] > negligible) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first < grid.size()) {
    if (first > 0) breaks.push_back(grid[first - 1]);
    if (last + 1 < grid.size()) breaks.push_back(grid[last + 1]);
  }
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  return breaks;
}

// share[j * n + k]: the part of summary j's relative error that piece k
// carries (summaries: normConst, mean, the targets, prob), from the errors of
// one source; home[t]: the piece where target t lies.
void Summariser::Shares(const std::vector<Target>& targets, const std::vector<std::size_t>& home,
                        bool values, std::vector<double>* share) const {
  const std::size_t n = pieces_.size();
  const std::size_t nTargets = targets.size();
  const std::size_t nSummaries = 2 + nTargets + (s_.hasWithin ? 1 : 0);
  const double mean = meanTotal_ / total_;
  const double prob = withinTotal_ / total_;
  share->assign(nSummaries * n, 0.0);
  double* out = share->data();
  for (std::size_t k = 0; k < n; ++k) {
    const Piece& p = pieces_[k];
    const double error = ErrorOf(p, values);
    out[k] = error / total_;
    out[n + k] = (MeanErrorOf(p, values) + std::fabs(mean) * error) / (total_ * Scale(mean));
    for (std::size_t t = 0; t < nTargets; ++t) {
      const Target& target = targets[t];
      const double c = k < home[t] ? 1.0 - target.p : k == home[t] ? 1.0 + target.p : target.p;
      out[(2 + t) * n + k] = c * error / (target.weight * Scale(target.at));
    }
    if (s_.hasWithin) {
      out[(nSummaries - 1) * n + k] = (InWithin(p) ? 1.0 - prob : prob) * error / total_;
    }
  }
}

// Bisects the pieces that carry the largest part of the error of the summary
// furthest from its tolerance, until every summary meets relTol, the errors
// sit at the rounding floor, or no piece can be split.
void Summariser::Refine(std::vector<Target>* targets, double tolerance, int* errorCode) {
  const std::size_t nTargets = targets->size();
  const std::size_t nSummaries = 2 + nTargets + (s_.hasWithin ? 1 : 0);
  std::vector<double> share, valueShare;
  std::vector<std::size_t> order;
  std::vector<char> split;
  while (true) {
    Totals();
    if (!std::isfinite(total_) || !(total_ > 0.0)) return;
    const std::size_t n = pieces_.size();
    // where each target lies, from the partition unless solved
    std::vector<std::size_t> home(nTargets);
    for (std::size_t t = 0; t < nTargets; ++t) {
      Target& target = (*targets)[t];
      std::size_t k = 0;
      if (target.solved) {
        while (k + 1 < n && pieces_[k].upper <= target.at) ++k;
      } else {
        const double goal = target.p * total_;
        while (k + 1 < n && cumulative_[k] + pieces_[k].value < goal) ++k;
        const Piece& p = pieces_[k];
        const double frac =
            p.value > 0.0 ? std::min(1.0, std::max(0.0, (goal - cumulative_[k]) / p.value)) : 0.5;
        target.at = p.lower + frac * (p.upper - p.lower);
        target.weight = p.value / (p.upper - p.lower);
      }
      home[t] = k;
    }
    Shares(*targets, home, false, &share);
    // No summary is refined below the error that the weight's own values cause.
    std::vector<double> floor(nSummaries, tolerance);
    if (errors_[1].total > 0.0) {
      Shares(*targets, home, true, &valueShare);
      for (std::size_t j = 0; j < nSummaries; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += valueShare[j * n + k];
        floor[j] = std::max(tolerance, sum);
      }
    }
    std::size_t worst = 0;
    double worstTotal = -1.0, worstRatio = -1.0;
    for (std::size_t j = 0; j < nSummaries; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < n; ++k) sum += share[j * n + k];
      if (!(sum / floor[j] <= worstRatio)) {
        worst = j;
        worstTotal = sum;
        worstRatio = sum / floor[j];
      }
    }
    if (worstRatio <= 1.0) return;
    if (n >= static_cast<std::size_t>(kMaxPieces)) {
      *errorCode = 1;
      return;
    }
    const double* row = &share[worst * n];
    order.resize(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [row](std::size_t i, std::size_t j) {
      return row[i] > row[j];
    });
    split.assign(n, 0);
    std::size_t chosen = 0;
    bool tooSmall = false;
    double covered = 0.0;
    for (std::size_t k : order) {
      if (covered >= 0.5 * worstTotal || n + chosen >= static_cast<std::size_t>(kMaxPieces)) break;
      const Piece& p = pieces_[k];
      const double mid = p.lower + 0.5 * (p.upper - p.lower);
      if (p.atFloor) continue;
      if (!(mid > p.lower && mid < p.upper)) {
        tooSmall = true;
        continue;
      }
      split[k] = 1;
      ++chosen;
      covered += row[k];
    }
    if (chosen == 0) {
      if (tooSmall) *errorCode = 3;
      return;
    }
    next_.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const Piece& p = pieces_[k];
      if (!split[k]) {
        next_.push_back(p);
        continue;
      }
      const double mid = p.lower + 0.5 * (p.upper - p.lower);
      next_.push_back(Kronrod21(weight_, p.lower, mid));
      next_.push_back(Kronrod21(weight_, mid, p.upper));
    }
    pieces_.swap(next_);
  }
}

// Safeguarded Newton steps on the cumulative weight within the target's piece;
// *residualError is the error estimate of the cumulative integral at the root.
double Summariser::SolveQuantile(Target* target, double* residualError) {
  const double goal = target->p * total_;
  std::size_t k = 0;
  while (k + 1 < pieces_.size() && cumulative_[k] + pieces_[k].value < goal) ++k;
  const Piece& piece = pieces_[k];
  const double start = cumulative_[k];
  const double width = piece.upper - piece.lower;
  double lo = piece.lower, hi = piece.upper;
  double x = PolynomialGuess(piece, (goal - start) / (0.5 * width));
  if (!(x > lo && x < hi)) x = lo + 0.5 * width;
  const double tolerance =
      std::max(0.05 * s_.relTol * Scale(x), 4.0 * kEps * std::fabs(x));
  // The cumulative weight at x: the 21-point rule from the piece's start, or,
  // after a short step, the previous value plus the 15-point rule over the step.
  Piece part = Kronrod21(weight_, piece.lower, x);
  double below = part.value, error = part.error;
  double fx = weight_(x);
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double residual = start + below - goal;
    if (residual == 0.0) break;
    (residual < 0.0 ? lo : hi) = x;
    double next = fx > 0.0 ? x - residual / fx : kNaN;
    const bool newton = next > lo && next < hi;
    if (!newton) next = lo + 0.5 * (hi - lo);
    const double step = std::fabs(next - x);
    // after a Newton step the error is of the order of the step squared
    if (step <= tolerance || hi - lo <= tolerance ||
        (newton && step * step <= 0.01 * tolerance * width)) {
      x = next;
      break;
    }
    if (step <= 0.05 * width) {
      part = KronrodRule<15>(weight_, x, next);
      below += part.value;
      error += part.error;
    } else {
      part = Kronrod21(weight_, piece.lower, next);
      below = part.value;
      error = part.error;
    }
    x = next;
    fx = weight_(x);
  }
  target->at = x;
  target->weight = fx;
  target->solved = true;
  target->tolerance = tolerance;
  *residualError = error;
  return x;
}

// The relative error of one solved quantile from the errors of one source:
// the integration's, with the root search's own, or the weight values', where
// the piece that holds the quantile counts in full on both sides.
double Summariser::TargetError(const Target& target, double subError, bool values) const {
  double below = 0.0, above = 0.0, inside = 0.0;
  for (const Piece& p : pieces_) {
    const double error = ErrorOf(p, values);
    if (p.upper <= target.at) {
      below += error;
    } else if (values && p.lower < target.at) {
      inside += error;
    } else {
      above += error;
    }
  }
  const double error = ((1.0 - target.p) * below + target.p * above + inside + subError) /
                           (target.weight * Scale(target.at)) +
                       (values ? 0.0 : target.tolerance / Scale(target.at));
  return std::isnan(error) ? std::numeric_limits<double>::infinity() : error;
}

// Each summary's relative error (normConst, mean, prob when asked for, the
// quantiles) from the errors of one source.
std::vector<double> Summariser::SummaryErrors(const std::vector<Target>& targets,
                                              const std::vector<double>& subErrors,
                                              bool values) const {
  const ErrorSums& e = errors_[values];
  const double mean = meanTotal_ / total_;
  const double prob = withinTotal_ / total_;
  std::vector<double> out{e.total / total_,
                          (e.mean + std::fabs(mean) * e.total) / (total_ * Scale(mean))};
  if (s_.hasWithin) {
    out.push_back(((1.0 - prob) * e.within + prob * (e.total - e.within)) / total_);
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    out.push_back(TargetError(targets[t], values ? 0.0 : subErrors[t], values));
  }
  return out;
}

PosteriorSummary Summariser::Run() {
  PosteriorSummary out;
  out.quantiles.assign(s_.probs.size(), kNaN);
  out.mean = out.prob = out.tail = out.relError = kNaN;
  const std::vector<double> breaks = Breakpoints(&out);
  if (breaks.empty()) {
    out.evaluations = weight_.evaluations;
    return out;
  }
  pieces_.reserve(kMaxPieces);
  next_.reserve(kMaxPieces);
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    pieces_.push_back(Kronrod21(weight_, breaks[i], breaks[i + 1]));
  }
  std::vector<Target> targets;
  std::vector<std::size_t> targetOf(s_.probs.size(), s_.probs.size());
  for (std::size_t i = 0; i < s_.probs.size(); ++i) {
    if (s_.probs[i] > 0.0 && s_.probs[i] < 1.0) {
      targetOf[i] = targets.size();
      targets.push_back(Target{s_.probs[i], 0.0, 0.0, false, 0.0});
    }
  }
  int errorCode = 0;
  std::vector<double> subErrors(targets.size(), 0.0);
  // the control's tolerance tightens when the solved quantiles show it too loose
  double control = s_.relTol;
  for (int round = 0; round < kMaxRefinements; ++round) {
    Refine(&targets, control, &errorCode);
    Totals();
    if (!std::isfinite(total_) || !(total_ > 0.0)) break;
    for (std::size_t t = 0; t < targets.size(); ++t) SolveQuantile(&targets[t], &subErrors[t]);
    // A summary's error: the integration's plus the one the weight's values
    // cause; the integration is done once within relTol or within the latter.
    const std::vector<double> integration = SummaryErrors(targets, subErrors, false);
    const std::vector<double> values = SummaryErrors(targets, subErrors, true);
    double relError = 0.0, worstRatio = 0.0;
    for (std::size_t j = 0; j < integration.size(); ++j) {
      relError = std::max(relError, integration[j] + values[j]);
      worstRatio = std::max(worstRatio, integration[j] / std::max(s_.relTol, values[j]));
    }
    out.relError = relError;
    if (worstRatio <= 1.0 || errorCode != 0) break;
    control *= std::max(1e-3, 0.5 / worstRatio);
  }

  out.integrated = true;
  out.errorCode = errorCode;
  out.evaluations = weight_.evaluations;
  const double scale = std::exp(weight_.logMax);
  out.pieces.reserve(pieces_.size());
  for (const Piece& p : pieces_) {
    out.pieces.push_back(SummaryPiece{p.lower, p.upper, scale * p.value, scale * p.error,
                                      scale * p.meanValue, scale * p.meanError, 0});
  }
  if (!std::isfinite(total_)) {
    out.normConst = std::isnan(total_) ? kNaN : total_;
    out.logNormConst = out.normConst;
    out.relError = kNaN;
    out.status = "normalising constant is " + FormatNonFinite(out.normConst);
    return out;
  }
  out.logNormConst = weight_.logMax + std::log(total_);
  out.normConst = std::exp(out.logNormConst);
  out.mean = meanTotal_ / total_;
  if (s_.hasWithin) out.prob = withinTotal_ / total_;
  if (s_.hasTail) {
    double above = 0.0;
    for (const Piece& p : pieces_) above += PolynomialAbove(p, s_.tailFrom);
    out.tail = above / total_;
  }
  for (std::size_t i = 0; i < s_.probs.size(); ++i) {
    const double p = s_.probs[i];
    out.quantiles[i] = p <= 0.0 ? s_.lower : p >= 1.0 ? s_.upper : targets[targetOf[i]].at;
  }
  out.status = IntegrationStatus(out.relError, std::max(s_.relTol, weight_.AccuracyFloor()),
                                 errorCode);
  return out;
}

}  // namespace

PosteriorSummary Summarise(LogWeightFunction& logWeight, const SummarySettings& settings) {
  return Summariser(logWeight, settings).Run();
}

}  // namespace tarnwick
