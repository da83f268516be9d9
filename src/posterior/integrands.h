// The posterior weight of a time shift w, and w times it, as integrands.
#ifndef TARNWICK_POSTERIOR_INTEGRANDS_H
#define TARNWICK_POSTERIOR_INTEGRANDS_H

#include <RcppArmadillo.h>

// Eigen, under RcppNumerical, warns about its own SIMD types; silence only its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <RcppNumerical.h>
#pragma GCC diagnostic pop

namespace tarnwick {

namespace detail {

// The fourteen model inputs of one person, held by reference: nothing is copied.
// Viral-load rows come first in y, the designs and residCov; beta holds the
// CD4 coefficients first.
struct ModelInputs {
  const arma::vec& y;
  const arma::mat& priorDesign;
  const double& priorOffset;
  const arma::mat& priorCoef;
  const double& priorShape;
  const arma::mat& beta;
  const arma::mat& reCov;
  const Rcpp::List& cd4Spec;
  const Rcpp::DataFrame& cd4Data;
  const Rcpp::List& vlSpec;
  const Rcpp::DataFrame& vlData;
  const Rcpp::List& reSpec;
  const Rcpp::DataFrame& reData;
  const arma::mat& residCov;
};

// Unnormalised posterior weight exp(l(w) - (priorOffset + w)^priorShape exp(eta(w))).
double PosteriorWeight(const ModelInputs& in, const double& w);

}  // namespace detail

// Posterior weight of w.
class PostW : public Numer::Func {
 public:
  PostW(const arma::vec& y, const arma::mat& priorDesign, const double& priorOffset,
        const arma::mat& priorCoef, const double& priorShape, const arma::mat& beta,
        const arma::mat& reCov, const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
        const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
        const Rcpp::DataFrame& reData, const arma::mat& residCov)
      : in_{y,       priorDesign, priorOffset, priorCoef, priorShape, beta,   reCov,
            cd4Spec, cd4Data,     vlSpec,      vlData,    reSpec,     reData, residCov} {}

  double operator()(const double& w) const override;

 private:
  const detail::ModelInputs in_;
};

// w times the posterior weight of w: the integrand of the posterior mean.
class MeanPostW : public Numer::Func {
 public:
  MeanPostW(const arma::vec& y, const arma::mat& priorDesign, const double& priorOffset,
            const arma::mat& priorCoef, const double& priorShape, const arma::mat& beta,
            const arma::mat& reCov, const Rcpp::List& cd4Spec, const Rcpp::DataFrame& cd4Data,
            const Rcpp::List& vlSpec, const Rcpp::DataFrame& vlData, const Rcpp::List& reSpec,
            const Rcpp::DataFrame& reData, const arma::mat& residCov)
      : in_{y,       priorDesign, priorOffset, priorCoef, priorShape, beta,   reCov,
            cd4Spec, cd4Data,     vlSpec,      vlData,    reSpec,     reData, residCov} {}

  double operator()(const double& w) const override;

 private:
  const detail::ModelInputs in_;
};

}  // namespace tarnwick

#endif
