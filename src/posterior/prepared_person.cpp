// The log posterior weight of one prepared person.
#include "posterior/prepared_person.h"

#include "design/model_constants.h"
#include "numerics/trivariate_normal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

// Column of the prior row from which w is subtracted.
constexpr arma::uword kShiftedPriorColumn = 2;

// The rule's target at the interpolants' points: a quarter of its default, so
// that the errors interpolation carries from them (the Lebesgue function, 2 to
// 4 times) stay near the rule's own (a tenth took a level more per point).
constexpr double kPointTarget = 0.25 * CensoredProbability::kTarget;

// Throws the class for input wrong for the model, so R reports it instead of taking the reference
// path that tarnwick::Unrepresentable triggers.
[[noreturn]] void Reject(const std::string& why) { throw std::invalid_argument(why); }

std::string Size(const arma::mat& a) {
  std::ostringstream s;
  s << a.n_rows << 'x' << a.n_cols;
  return s.str();
}

void RequireFinite(const arma::mat& a, const char* name) {
  if (!a.is_finite()) Reject(std::string(name) + " has a non-finite value");
}

void RequireFinite(double x, const char* name) {
  if (!std::isfinite(x)) Reject(std::string(name) + " is not finite");
}

// As R prints a number with 7 significant digits.
std::string Shown(double x) {
  std::ostringstream s;
  // Seven significant digits, not decimals: 0.123456789 prints as 0.1234568.
  s.precision(7);
  s << x;
  return s.str();
}

// The prior row, tested as the reference tests it before any design is built.
std::vector<double> PriorRow(const ModelInputs& in) {
  const arma::mat& row = in.priorDesign;
  const arma::mat& coef = in.priorCoef;
  // At least three columns are needed because Update subtracts w at index 2. The coefficient must
  // be a single column with one row per prior column, so a 1x3 row takes a 3x1 coefficient.
  if (row.n_rows != 1 || row.n_cols <= kShiftedPriorColumn || coef.n_rows != row.n_cols ||
      coef.n_cols != 1)
    Reject("priorDesign (" + Size(row) + ") and priorCoef (" + Size(coef) +
           ") do not make a prior linear predictor");
  RequireFinite(row, "priorDesign");
  RequireFinite(coef, "priorCoef");
  RequireFinite(in.priorOffset, "priorOffset");
  RequireFinite(in.priorShape, "priorShape");
  // With a positive shape the prior term is 0 where priorOffset + w is 0; a negative shape would
  // make it infinite there.
  if (!(in.priorShape > 0))
    Reject("priorShape is " + Shown(in.priorShape) + "; it must be above 0");
  return std::vector<double>(row.begin(), row.end());
}

// The rows in the order observed, then censored: viral-load row i is
// censored when censored[i] is TRUE.
arma::uvec ObservedThenCensored(const Rcpp::LogicalVector& censored, arma::uword nV,
                                arma::uword n, arma::uword* count) {
  const arma::uword given = static_cast<arma::uword>(censored.size());
  // No flags at all means nothing is censored, and is not an error.
  if (given != 0 && given != nV)
    Reject("censored has " + std::to_string(given) + " flags for " + std::to_string(nV) +
           " viral loads");
  std::vector<arma::uword> observed, cens;
  for (arma::uword i = 0; i < given; ++i) {
    // NA_LOGICAL is a nonzero integer, so without this test it would count as censored. The
    // position is reported 1-based, as R counts.
    if (censored[i] == NA_LOGICAL) Reject("censored has NA at position " + std::to_string(i + 1));
    (censored[i] ? cens : observed).push_back(i);
  }
  *count = cens.size();
  // The empty order is never read: without censored rows LogWeight uses residual_ as it stands.
  if (cens.empty()) return arma::uvec();
  // The rows after the viral loads are CD4 rows, which have no flags and count as observed. With 3
  // viral loads flagged F, T, F and n = 5, the order is 0, 2, 3, 4, 1 and the count 1.
  for (arma::uword i = given; i < n; ++i) observed.push_back(i);
  observed.insert(observed.end(), cens.begin(), cens.end());
  return arma::uvec(observed);
}

// The comparison with zero is exact: a single tiny off-diagonal entry sends the person to the
// dense factor.
bool Diagonal(const arma::mat& a) {
  for (arma::uword j = 0; j < a.n_cols; ++j)
    for (arma::uword i = 0; i < a.n_rows; ++i)
      if (i != j && a(i, j) != 0.0) return false;
  return true;
}

}  // namespace

// Members initialise in declaration order, so PriorRow tests every prior input before the three
// designs are built. The body then tests sizes before finiteness and before any coefficient is
// read through a raw pointer.
PreparedPerson::PreparedPerson(const ModelInputs& in, const Rcpp::LogicalVector& censored)
    : priorRow_(PriorRow(in)),
      priorCoef_(in.priorCoef.begin(), in.priorCoef.end()),
      priorOffset_(in.priorOffset),
      priorShape_(in.priorShape),
      cd4_(DesignKind::kCD4, in.cd4Spec, in.cd4Data),
      vl_(DesignKind::kViralLoad, in.vlSpec, in.vlData),
      re_(DesignKind::kRandomEffects, in.reSpec, in.reData),
      y_(in.y) {
  const arma::mat& xc = cd4_.Matrix();
  const arma::mat& xv = vl_.Matrix();
  const arma::mat& z = re_.Matrix();
  const arma::uword nV = xv.n_rows;
  const arma::uword nC = xc.n_rows;
  const arma::uword pC = xc.n_cols;
  const arma::uword n = nV + nC;
  if (in.beta.n_rows != pC + xv.n_cols || in.beta.n_cols != 1)
    Reject("beta is " + Size(in.beta) + " for designs of " + Size(xc) + " and " + Size(xv));
  if (in.reCov.n_rows != z.n_cols || in.reCov.n_cols != z.n_cols)
    Reject("reCov is " + Size(in.reCov) + " for a random-effects design of " + Size(z));
  if (z.n_rows != n || in.residCov.n_rows != n || in.residCov.n_cols != n || y_.n_elem != n)
    Reject("y, the random-effects design and residCov do not all have the " +
           std::to_string(n) + " measurements of the designs");
  RequireFinite(y_, "y");
  RequireFinite(in.beta, "beta");
  RequireFinite(in.reCov, "reCov");
  RequireFinite(in.residCov, "residCov");

  // Mean of the columns that keep their template, stacked viral load first;
  // beta holds the CD4 coefficients first.
  const double* beta = in.beta.memptr();
  baseMean_.zeros(n);
  std::vector<bool> rewritten(std::max(xv.n_cols, pC), false);
  // Columns that change with w stay out of baseMean_ and are kept with their coefficients for
  // Update. Viral-load coefficients follow the CD4 ones: with pC = 4, viral-load column 1 pairs
  // with beta[5].
  for (const arma::uword c : vl_.Rewritten()) {
    rewritten[c] = true;
    vlTerms_.push_back(Term{c, beta[pC + c]});
  }
  for (arma::uword j = 0; j < xv.n_cols; ++j)
    if (!rewritten[j])
      for (arma::uword i = 0; i < nV; ++i) baseMean_[i] += xv(i, j) * beta[pC + j];
  // The flags are shared by both designs. Left set, they would drop CD4 columns that merely share
  // an index with a rewritten viral-load column.
  std::fill(rewritten.begin(), rewritten.end(), false);
  for (const arma::uword c : cd4_.Rewritten()) {
    rewritten[c] = true;
    cd4Terms_.push_back(Term{c, beta[c]});
  }
  for (arma::uword j = 0; j < pC; ++j)
    if (!rewritten[j])
      for (arma::uword i = 0; i < nC; ++i) baseMean_[nV + i] += xc(i, j) * beta[j];
  residual_.set_size(n);

  order_ = ObservedThenCensored(censored, nV, n, &censoredCount_);
  const arma::uword k = censoredCount_;
  const arma::vec variances = in.residCov.diag();
  // The low-rank path divides by the variances, so a diagonal matrix with a zero variance takes
  // the dense path.
  const bool diagonal = Diagonal(in.residCov) && arma::all(variances > 0);
  lowRank_ = diagonal;
  if (k == 0 && diagonal)
    normal_.reset(new LowRankNormal(in.reCov, variances));
  else if (k == 0)
    normal_.reset(new DenseNormal(in.reCov, in.residCov));
  else if (diagonal)
    normal_.reset(new LowRankNormal(in.reCov, variances.elem(order_), k, false));
  else
    normal_.reset(new DenseNormal(in.reCov, in.residCov.submat(order_, order_), k));
  if (k > 0) {
    // Sized once here, as the row counts do not change with w; each evaluation overwrites the
    // contents.
    ordered_.set_size(n);
    orderedZ_.set_size(n, z.n_cols);
    bounds_.set_size(k);
  }
  // A diagonal residual covariance leaves the censored values independent
  // given the random effects: an integral over those; otherwise the
  // trivariate route for three values and mvtnorm.
  if (k > 0 && diagonal) {
    censoredZ_.set_size(k, z.n_cols);
    // The last k entries of order_ are the censored rows. Their deviations do not depend on w,
    // whereas censoredZ_ is refilled whenever the rule runs.
    censoredSd_ = arma::sqrt(variances.elem(order_.tail(k)));
    censoredProbability_.reset(new CensoredProbability(k, z.n_cols));
  } else if (k > 0) {
    cdf_.reset(new NormalCdf(k));
  }

  cd4_.AppendKinks(kinks_);
  vl_.AppendKinks(kinks_);
  // Sorting comes first because std::unique drops only adjacent equal values. Kinks that differ by
  // rounding both stay.
  std::sort(kinks_.begin(), kinks_.end());
  kinks_.erase(std::unique(kinks_.begin(), kinks_.end()), kinks_.end());
}

// With an earliest measurement at -0.3 and priorOffset 0.1 the result is max(0.3, -0.1) = 0.3.
// Without any measurement the first term is minus infinity and the pole decides.
double PreparedPerson::LeastShift() const {
  double first = std::numeric_limits<double>::infinity();
  for (const PreparedDesign* d : {&cd4_, &vl_})
    if (d->Times().n_elem > 0) first = std::min(first, d->Times().min());
  return std::max(-first, Pole());
}

void PreparedPerson::RequireShiftsFrom(double lower) const {
  const double least = LeastShift();
  // A NaN bound fails this comparison and is rejected below.
  if (lower >= least) return;
  // The message names whichever limit binds; when the measurement does, -least gives back its
  // time.
  const std::string why =
      least > Pole() ? "a smaller shift puts the infection after the measurement at time " +
                           Shown(-least) + " since diagnosis"
                     : "a smaller shift makes priorOffset + w, " + Shown(priorOffset_) +
                           " + w, negative";
  Reject("'lower' must be at least " + Shown(least) + " for this person: " + why);
}

// Whenever a condition fails, this returns without an error and without building an interpolant.
// The pieces need the low-rank path and an interval of positive length; a NaN end also fails the
// test.
void PreparedPerson::InterpolateCensored(double lower, double upper) {
  if (censoredCount_ < 2 || !lowRank_ || !(lower < upper)) return;
  // Only kinks strictly inside the interval split it, so no piece has zero width: for [0, 2] and
  // kinks 0, 0.7, 2.5 the breaks are 0, 0.7, 2.
  std::vector<double> breaks{lower};
  for (double k : kinks_)
    if (k > lower && k < upper) breaks.push_back(k);
  breaks.push_back(upper);
  // The designs' log(time since infection + offset) is singular where the
  // earliest measurement's time since infection is -offset: the probability
  // is interpolated in the log of the distance from there.
  double first = std::numeric_limits<double>::infinity();
  for (const PreparedDesign* d : {&cd4_, &vl_})
    if (d->Times().n_elem > 0) first = std::min(first, d->Times().min());
  const double origin = -first - logDTimeOffset;
  // The log of the distance from origin is finite only when the whole interval lies strictly above
  // it.
  if (!(lower > origin)) return;
  // well inside the rule's floor, so that interpolated weights keep it
  interpolant_.reset(new ChebyshevPieces(breaks, 0.25 * CensoredProbability::kFloor, origin));
}

// Leaves the designs and residual_ at w, overwriting those of the previous shift, so it must run
// before anything reads them. The stored prior row is not modified: w is subtracted on the fly.
double PreparedPerson::Update(double w) {
  double eta = 0.0;
  for (std::size_t j = 0; j < priorRow_.size(); ++j)
    eta += (j == kShiftedPriorColumn ? priorRow_[j] - w : priorRow_[j]) * priorCoef_[j];

  cd4_.Update(w);
  vl_.Update(w);
  re_.Update(w);

  const arma::mat& xv = vl_.Matrix();
  const arma::mat& xc = cd4_.Matrix();
  const arma::uword nV = xv.n_rows;
  const arma::uword nC = xc.n_rows;
  double* r = residual_.memptr();
  // Restarts from y and the fixed mean each time, so nothing carries over from an earlier w.
  for (arma::uword i = 0; i < nV + nC; ++i) r[i] = y_[i] - baseMean_[i];
  for (const Term& t : vlTerms_) {
    const double* x = xv.colptr(t.column);
    for (arma::uword i = 0; i < nV; ++i) r[i] -= x[i] * t.coef;
  }
  for (const Term& t : cd4Terms_) {
    const double* x = xc.colptr(t.column);
    for (arma::uword i = 0; i < nC; ++i) r[nV + i] -= x[i] * t.coef;
  }
  // A negative priorOffset + w gives NaN for a non-integer shape; RequireShiftsFrom lets a caller
  // exclude such shifts beforehand.
  return std::pow(priorOffset_ + w, priorShape_) * std::exp(eta);
}

double PreparedPerson::LogWeight(double w) {
  LogProbability known{0.0, 0.0};
  const auto point = [this](double x, bool first) { return CensoredAt(x, first); };
  // The lookup must precede Update(w): building a piece calls CensoredAt, which moves the designs
  // and residual_ to other shifts.
  const bool interpolated = interpolant_ && interpolant_->At(w, point, &known);
  const double priorTerm = Update(w);
  const double logLik = censoredCount_ > 0
                            ? CensoredLogLikelihood(interpolated ? &known : nullptr,
                                                    CensoredProbability::kTarget)
                            : normal_->LogDensity(residual_, re_.Matrix());
  // Staying on the log scale keeps very small weights distinct: exp(-800) would underflow to 0.
  return logLik - priorTerm;
}

LogProbability PreparedPerson::CensoredAt(double w, bool first) {
  if (first) pointStart_ = CensoredProbability::Start();
  Update(w);
  // The returned sum is discarded; the probability alone is read from censored_. Passing no known
  // value forces the rule to run.
  CensoredLogLikelihood(nullptr, kPointTarget, &pointStart_);
  return censored_;
}

// The residuals of the censored rows are limit - mean: the probability that
// the true residuals lie below them given the observed ones.
double PreparedPerson::CensoredLogLikelihood(const LogProbability* known, double target,
                                             CensoredProbability::Start* start) {
  const arma::mat& z = re_.Matrix();
  const arma::uword n = order_.n_elem;
  const arma::uword k = censoredCount_;
  for (arma::uword i = 0; i < n; ++i) ordered_[i] = residual_[order_[i]];
  for (arma::uword c = 0; c < z.n_cols; ++c) {
    const double* from = z.colptr(c);
    double* to = orderedZ_.colptr(c);
    for (arma::uword i = 0; i < n; ++i) to[i] = from[order_[i]];
  }
  const double logObserved = normal_->LogDensity(ordered_, orderedZ_);
  if (known) {
    censored_ = *known;
  } else if (lowRank_) {
    // diagonal residuals: given the effects the censored rows are independent
    const LowRankNormal& lowRank = static_cast<const LowRankNormal&>(*normal_);
    for (arma::uword t = 0; t < k; ++t) bounds_[t] = ordered_[n - k + t];
    for (arma::uword c = 0; c < z.n_cols; ++c)
      for (arma::uword t = 0; t < k; ++t) censoredZ_(t, c) = orderedZ_(n - k + t, c);
    censored_ = censoredProbability_->Log(bounds_, censoredZ_, censoredSd_,
                                          lowRank.EffectsMean(), lowRank.EffectsCovariance(),
                                          target, start);
  } else {
    const arma::vec& mean = normal_->ConditionalMean();
    const arma::mat& cov = normal_->ConditionalCovariance();
    for (arma::uword t = 0; t < k; ++t) bounds_[t] = ordered_[n - k + t] - mean[t];
    // three values: one integral of bivariate probabilities, deterministic,
    // where it certifies the target; mvtnorm otherwise
    const TrivariateResult closed = k == 3 ? TrivariateLogCdf(bounds_.memptr(), cov, target)
                                           : TrivariateResult{{0.0, 0.0}, false};
    censored_ = closed.certified ? closed.probability : cdf_->Log(bounds_, cov);
  }
  lastRelError_ = censored_.relError;
  return logObserved + censored_.value;
}

}  // namespace tarnwick
