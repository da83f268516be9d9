// One person's model inputs prepared once, for many evaluations of the log
// posterior weight.
#ifndef TARNWICK_POSTERIOR_PREPARED_PERSON_H
#define TARNWICK_POSTERIOR_PREPARED_PERSON_H

#include <RcppArmadillo.h>

#include <memory>
#include <vector>

#include "design/prepared_design.h"
#include "numerics/low_rank_normal.h"
#include "posterior/model_inputs.h"

namespace tarnwick {

// Built from the fourteen inputs: names looked up, positions resolved and
// tested, inputs converted and copied, the part of the mean that does not
// depend on w computed, reCov factored, residCov tested for being diagonal
// (diagonal: Woodbury; otherwise one dense factor per evaluation). Holds no
// reference to the inputs once built.
class PreparedPerson {
 public:
  // Throws a std::exception for any input it cannot take; the reference
  // weight then gives the caller's error or result.
  explicit PreparedPerson(const ModelInputs& in);

  PreparedPerson(const PreparedPerson&) = delete;
  PreparedPerson& operator=(const PreparedPerson&) = delete;

  // log l(w) - (priorOffset + w)^priorShape exp(eta(w)), never exponentiated;
  // allocates nothing. NaN and infinities are returned as they come; a
  // covariance that cannot be factored (non-finite random-effects design)
  // throws std::runtime_error, as the reference does.
  double LogWeight(double w);

  // Sorted, unique w's where Age - w or Calendar - w reaches a knot.
  const std::vector<double>& Kinks() const { return kinks_; }

  // -priorOffset: below it the prior's power is not defined for every shape.
  double Pole() const { return -priorOffset_; }

  // Whether the diagonal residual covariance took the Woodbury path.
  bool LowRank() const { return static_cast<bool>(lowRank_); }

 private:
  // A rewritten design column and its coefficient.
  struct Term {
    arma::uword column;
    double coef;
  };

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
  std::unique_ptr<LowRankNormal> lowRank_;
  std::unique_ptr<DenseNormal> dense_;
  std::vector<double> kinks_;
};

}  // namespace tarnwick

// The function behind the routine _tarnwick_LogPostW: the log weight at every
// element of ws from one prepared person.
Rcpp::NumericVector LogPostW(const arma::vec& ws, TARNWICK_MODEL_INPUT_PARAMS);

#endif
