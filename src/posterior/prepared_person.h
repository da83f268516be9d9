// One person's model inputs prepared once, for many evaluations of the log
// posterior weight.
#ifndef TARNWICK_POSTERIOR_PREPARED_PERSON_H
#define TARNWICK_POSTERIOR_PREPARED_PERSON_H

#include <RcppArmadillo.h>

#include <memory>
#include <vector>

#include "design/prepared_design.h"
#include "numerics/censored_probability.h"
#include "numerics/chebyshev_pieces.h"
#include "numerics/low_rank_normal.h"
#include "numerics/normal_cdf.h"
#include "posterior/model_inputs.h"

namespace tarnwick {

// Built from the fourteen inputs: names looked up, positions resolved and
// tested, inputs converted and copied, the part of the mean that does not
// depend on w computed, reCov factored, residCov tested for being diagonal
// (diagonal: Woodbury; otherwise one dense factor per evaluation). Holds no
// reference to the inputs once built.
//
// Viral loads flagged in `censored` (empty, or one flag per viral-load row)
// are detection limits: the true value lies below the y entry. The
// likelihood is then p(y_obs) P(y_cens <= limits | y_obs), both from the same
// Z reCov Z' + residCov; the probability from CensoredProbability for a
// diagonal residCov, otherwise from TrivariateLogCdf for three values where
// it certifies its target, else from NormalCdf.
class PreparedPerson {
 public:
  // Throws std::invalid_argument for an input wrong for the model and
  // tarnwick::Unrepresentable for a valid one it cannot take.
  PreparedPerson(const ModelInputs& in, const Rcpp::LogicalVector& censored);

  PreparedPerson(const PreparedPerson&) = delete;
  PreparedPerson& operator=(const PreparedPerson&) = delete;

  // log l(w) - (priorOffset + w)^priorShape exp(eta(w)), never exponentiated;
  // allocates nothing. NaN and infinities are returned as they come; a
  // covariance that cannot be factored (non-finite random-effects design)
  // throws std::runtime_error, as the reference does.
  double LogWeight(double w);

  // The estimated relative error of the weight last returned: that of the
  // probability of the censored values, 0 without them.
  double LastRelError() const { return lastRelError_; }

  // The number of censored viral loads.
  arma::uword Censored() const { return censoredCount_; }

  // Sorted, unique w's where Age - w or Calendar - w reaches a knot.
  const std::vector<double>& Kinks() const { return kinks_; }

  // -priorOffset: below it the prior's power is not defined for every shape.
  double Pole() const { return -priorOffset_; }

  // The smallest w the person allows: above the prior's pole, and no
  // infection after a CD4 or viral-load measurement.
  double LeastShift() const;

  // Throws std::invalid_argument when lower is below LeastShift().
  void RequireShiftsFrom(double lower) const;

  // From now on, with two or more censored values and a diagonal residCov,
  // their log probability at a w in [lower, upper] is read off Chebyshev
  // interpolants in w, one per stretch between the kinks (where it is
  // smooth), each built on first use; a value's error, the interpolant's plus
  // that of the probabilities it was built from, is in LastRelError().
  void InterpolateCensored(double lower, double upper);

  // Whether the diagonal residual covariance took the Woodbury path.
  bool LowRank() const { return lowRank_; }

 private:
  // A rewritten design column and its coefficient.
  struct Term {
    arma::uword column;
    double coef;
  };

  // The designs and residual_ at w; returns the prior term.
  double Update(double w);
  // log p(y_obs) + log P(y_cens <= limits | y_obs) from residual_, the
  // latter `known` when given, else by the rule to `target`; the latter in
  // censored_.
  double CensoredLogLikelihood(const LogProbability* known, double target,
                               CensoredProbability::Start* start = nullptr);
  // log P(y_cens <= limits | y_obs) at w, by the rule to a target tighter
  // than its default: the interpolants' points, whose errors interpolation
  // carries to every value read off. Each point of a piece after its first
  // starts the rule's order search where the one before stopped.
  LogProbability CensoredAt(double w, bool first);

  std::vector<double> priorRow_;
  std::vector<double> priorCoef_;
  double priorOffset_;
  double priorShape_;
  PreparedDesign cd4_;
  PreparedDesign vl_;
  PreparedDesign re_;
  arma::vec y_;
  arma::vec baseMean_;  // the mean from columns that hold their template
  std::vector<Term> vlTerms_;
  std::vector<Term> cd4Terms_;
  arma::vec residual_;
  bool lowRank_ = false;
  std::unique_ptr<ResidualNormal> normal_;
  std::vector<double> kinks_;
  // With censored values: the rows observed first, then the censored ones
  // (empty without), the residual and design in that order, the bounds.
  arma::uword censoredCount_ = 0;
  arma::uvec order_;
  arma::vec ordered_;
  arma::mat orderedZ_;
  arma::vec bounds_;
  std::unique_ptr<NormalCdf> cdf_;
  arma::mat censoredZ_;  // the censored rows of the random-effects design
  arma::vec censoredSd_;  // their residual standard deviations
  std::unique_ptr<CensoredProbability> censoredProbability_;
  std::unique_ptr<ChebyshevPieces> interpolant_;
  CensoredProbability::Start pointStart_;  // within the piece being built
  LogProbability censored_{0.0, 0.0};
  double lastRelError_ = 0.0;
};

}  // namespace tarnwick

#endif
