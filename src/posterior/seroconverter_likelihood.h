// Marginal likelihood of seroconverters under the joint mixed model: both
// markers stacked, random effects b ~ N(0, G), residual variance per marker.
// A person is one or more units (the designs at the nodes of an infection
// window, each with its log weight); a censored viral load contributes
// P(y <= limit | the person's observed values).
#ifndef TARNWICK_POSTERIOR_SEROCONVERTER_LIKELIHOOD_H
#define TARNWICK_POSTERIOR_SEROCONVERTER_LIKELIHOOD_H

#include <RcppArmadillo.h>

#include <vector>

#include "numerics/censored_moments.h"

namespace tarnwick {

struct SeroconverterRows {
  arma::vec y;  // values; a censored row holds its limit
  arma::mat x;  // fixed-effects design, rows x p
  arma::mat z;  // random-effects design, rows x q
  arma::uvec cd4;  // 1 on CD4 rows, 0 on viral-load rows
  arma::uvec censored;  // 1 on viral loads below their limit
  arma::uvec unitStart;  // first row of each unit, then the number of rows
  arma::uvec personStart;  // first unit of each person, then the number of units
  arma::vec unitLogWeight;  // log weight of each unit within its person
};

// Profiled fit at theta: beta and the reference residual variance at their
// optimum (the viral loads', or the one marker's).
struct ProfiledResult {
  double logLik;
  arma::vec gradient;  // d logLik / d theta
  arma::vec beta;
  arma::mat hInverse;  // (X' W^-1 X)^-1, W the covariance over the reference residual variance
  double sigma2;  // the reference residual variance
};

class SeroconverterLikelihood {
 public:
  // hermitePoints: the lowest order of the censored rule along its widest
  // axis; its order grows until the probability settles to 5e-8. Throws
  // std::invalid_argument on inconsistent sizes.
  SeroconverterLikelihood(SeroconverterRows rows, arma::uword hermitePoints);

  // One unit per person and nothing censored: the profiled criterion applies.
  bool Profilable() const { return profilable_; }

  // theta: the lower Cholesky factor of G / s2 column by column (diagonal
  // on the log scale), s2 the viral loads' residual variance; with rows of
  // both markers then log(s2cd4 / s2vl), with one s2 is that marker's and
  // there is no ratio. REML or ML.
  ProfiledResult Profiled(const arma::vec& theta, bool reml, bool gradient) const;

  // phi: beta, the lower Cholesky factor of G (diagonal on the log scale),
  // log s2cd4, log s2vl (a marker without rows leaves its own unused). The ML log-likelihood; the gradient by the Fisher
  // identity (expected complete-data score given each person's data).
  double Full(const arma::vec& phi, arma::vec* gradient) const;

  // Holds each unit's censored rule at the set-up its search from the lowest
  // order reaches at phi (the value and score there are the searching
  // rule's, returned as Full() returns them) until Thaw(): Full() then
  // searches no orders, so that its value and score are smooth in phi (as
  // differences for a Hessian need). Units without censored values are as
  // before.
  double Freeze(const arma::vec& phi, arma::vec* gradient);
  void Thaw() { frozen_ = false; }
  bool Frozen() const { return frozen_; }
  // Per unit, where its rule's last search stopped (level -1: none).
  const std::vector<CensoredMomentRule::Start>& RuleStarts() const { return starts_; }

  arma::uword FixedEffects() const { return p_; }
  arma::uword RandomEffects() const { return q_; }

 private:
  struct UnitScore {
    double logLik;
    arma::vec beta;
    double s2cd4, s2vl;  // d / d log variance
    arma::mat evv;  // E[v v' | data], b = L v
  };
  void Unit(arma::uword u, const arma::vec& beta, const arma::mat& factor, double s2cd4,
            double s2vl, bool gradient, UnitScore& out) const;

  SeroconverterRows rows_;
  arma::mat xt_, zt_;  // transposed designs: a row's values are contiguous
  arma::uword p_, q_, persons_;
  bool profilable_;
  bool ratio_;  // rows of both markers: theta carries log(s2cd4 / s2vl)
  // the censored rule, its workspace, and per unit where its last search
  // stopped (calls at nearby parameters start just below it)
  mutable CensoredMomentRule rule_;
  mutable CensoredMoments moments_;
  mutable std::vector<CensoredMomentRule::Start> starts_;
  bool frozen_ = false;  // Full() on the rules at starts_, without a search
  // profiled criterion: per person and marker Z'[Z X y], over all persons [X y]'[X y]
  arma::cube crossCd4_, crossVl_;
  arma::mat totalCd4_, totalVl_;
  arma::vec rowsCd4_;
};

}  // namespace tarnwick

#endif
