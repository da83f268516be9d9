// The log posterior weight of one prepared person.
#include "posterior/prepared_person.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

// Column of the prior row from which w is subtracted.
constexpr arma::uword kShiftedPriorColumn = 2;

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

// The prior row, tested as the reference tests it before any design is built.
std::vector<double> PriorRow(const ModelInputs& in) {
  const arma::mat& row = in.priorDesign;
  const arma::mat& coef = in.priorCoef;
  if (row.n_rows != 1 || row.n_cols <= kShiftedPriorColumn || coef.n_rows != row.n_cols ||
      coef.n_cols != 1)
    Reject("priorDesign (" + Size(row) + ") and priorCoef (" + Size(coef) +
           ") do not make a prior linear predictor");
  RequireFinite(row, "priorDesign");
  RequireFinite(coef, "priorCoef");
  RequireFinite(in.priorOffset, "priorOffset");
  RequireFinite(in.priorShape, "priorShape");
  return std::vector<double>(row.begin(), row.end());
}

bool Diagonal(const arma::mat& a) {
  for (arma::uword j = 0; j < a.n_cols; ++j)
    for (arma::uword i = 0; i < a.n_rows; ++i)
      if (i != j && a(i, j) != 0.0) return false;
  return true;
}

}  // namespace

PreparedPerson::PreparedPerson(const ModelInputs& in)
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
  for (const arma::uword c : vl_.Rewritten()) {
    rewritten[c] = true;
    vlTerms_.push_back(Term{c, beta[pC + c]});
  }
  for (arma::uword j = 0; j < xv.n_cols; ++j)
    if (!rewritten[j])
      for (arma::uword i = 0; i < nV; ++i) baseMean_[i] += xv(i, j) * beta[pC + j];
  std::fill(rewritten.begin(), rewritten.end(), false);
  for (const arma::uword c : cd4_.Rewritten()) {
    rewritten[c] = true;
    cd4Terms_.push_back(Term{c, beta[c]});
  }
  for (arma::uword j = 0; j < pC; ++j)
    if (!rewritten[j])
      for (arma::uword i = 0; i < nC; ++i) baseMean_[nV + i] += xc(i, j) * beta[j];
  residual_.set_size(n);

  const arma::vec variances = in.residCov.diag();
  if (Diagonal(in.residCov) && arma::all(variances > 0))
    lowRank_.reset(new LowRankNormal(in.reCov, variances));
  else
    dense_.reset(new DenseNormal(in.reCov, in.residCov));

  cd4_.AppendKinks(kinks_);
  vl_.AppendKinks(kinks_);
  std::sort(kinks_.begin(), kinks_.end());
  kinks_.erase(std::unique(kinks_.begin(), kinks_.end()), kinks_.end());
}

double PreparedPerson::LogWeight(double w) {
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
  for (arma::uword i = 0; i < nV + nC; ++i) r[i] = y_[i] - baseMean_[i];
  for (const Term& t : vlTerms_) {
    const double* x = xv.colptr(t.column);
    for (arma::uword i = 0; i < nV; ++i) r[i] -= x[i] * t.coef;
  }
  for (const Term& t : cd4Terms_) {
    const double* x = xc.colptr(t.column);
    for (arma::uword i = 0; i < nC; ++i) r[nV + i] -= x[i] * t.coef;
  }

  const double logLik = lowRank_ ? lowRank_->LogDensity(residual_, re_.Matrix())
                                 : dense_->LogDensity(residual_, re_.Matrix());
  const double priorTerm = std::pow(priorOffset_ + w, priorShape_) * std::exp(eta);
  return logLik - priorTerm;
}

}  // namespace tarnwick

Rcpp::NumericVector LogPostW(const arma::vec& ws, TARNWICK_MODEL_INPUT_PARAMS) {
  tarnwick::PreparedPerson person(tarnwick::ModelInputs{TARNWICK_MODEL_INPUT_ARGS});
  Rcpp::NumericVector out(ws.n_elem);
  for (arma::uword i = 0; i < ws.n_elem; ++i) out[i] = person.LogWeight(ws[i]);
  return out;
}
