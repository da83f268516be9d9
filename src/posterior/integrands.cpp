// One evaluation of the posterior weight, shared by both integrands.
#include "posterior/integrands.h"

#include <algorithm>
#include <cmath>

#include "design/design_matrices.h"
#include "numerics/log_mvn_pdf.h"

namespace tarnwick {
namespace detail {

namespace {

// Block-diagonal stack: viral-load rows first, CD4 columns first. Filled in
// place, column by column, instead of joining four temporary blocks.
arma::mat StackedDesign(const arma::mat& cd4, const arma::mat& vl) {
  const arma::uword nV = vl.n_rows;
  const arma::uword nC = cd4.n_rows;
  const arma::uword pC = cd4.n_cols;
  arma::mat x(nV + nC, pC + vl.n_cols, arma::fill::zeros);
  // An empty block has no memory to point at: it is skipped.
  if (nC > 0)
    for (arma::uword j = 0; j < pC; ++j) std::copy_n(cd4.colptr(j), nC, x.colptr(j) + nV);
  if (nV > 0)
    for (arma::uword j = 0; j < vl.n_cols; ++j) std::copy_n(vl.colptr(j), nV, x.colptr(pC + j));
  return x;
}

}  // namespace

double PosteriorWeight(const ModelInputs& in, const double& w) {
  // The prior runs first, so a malformed prior input is reported before any design is built.
  arma::mat priorRow = in.priorDesign;  // copied: the caller's row stays as it is
  priorRow(0, 2) -= w;                  // bounds-tested access
  const arma::mat eta = priorRow * in.priorCoef;
  const double hazardScale = std::exp(arma::as_scalar(eta));

  const arma::mat cd4 = UpdateCD4DesignMatrix(in.cd4Spec, in.cd4Data, w);
  const arma::mat vl = UpdateVLDesignMatrix(in.vlSpec, in.vlData, w);
  const arma::mat z = UpdateRandEffDesignMatrix(in.reSpec, in.reData, w);

  const arma::mat x = StackedDesign(cd4, vl);
  const arma::vec mu = x * in.beta;

  // Z (reCov Z') + residCov, in this order.
  const arma::mat reCovZt = in.reCov * z.t();
  arma::mat sigma = z * reCovZt;
  sigma += in.residCov;

  const double logLik = GetLogMVNPdf(in.y, mu, sigma);
  const double priorTerm = std::pow(in.priorOffset + w, in.priorShape) * hazardScale;
  return std::exp(logLik - priorTerm);
}

}  // namespace detail
}  // namespace tarnwick
