// Low-rank-plus-residual normal log densities: Woodbury for a diagonal
// residual covariance, one dense Cholesky factor otherwise.
#include "numerics/low_rank_normal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarnwick {

namespace {

// -log(2 pi) / 2, as in GetLogMVNPdf.
const double kLogInvSqrt2Pi = -0.9189385332046727;

// Entries within this many units of rounding of the largest count as equal.
constexpr double kSymmetryUlps = 64.0;

// Eigenvalues this far below zero, relative to the largest, make G indefinite
// rather than singular up to rounding.
constexpr double kNegativeEigenTolerance = 1e-10;

const char* const kFactorFailed = "chol(): decomposition failed";

void RequireSquare(const arma::mat& a, const char* what) {
  if (!a.is_square()) throw std::invalid_argument(std::string(what) + " must be square");
}

void RequireFinite(const arma::mat& a, const char* what) {
  if (!a.is_finite()) throw std::invalid_argument(std::string(what) + " has a non-finite entry");
}

// The symmetric part of a nearly symmetric matrix.
arma::mat Symmetrised(const arma::mat& a) { return 0.5 * (a + a.t()); }

}  // namespace

namespace detail {

double Asymmetry(const arma::mat& a) {
  double worst = 0.0;
  for (arma::uword j = 0; j < a.n_cols; ++j)
    for (arma::uword i = 0; i < j; ++i) worst = std::max(worst, std::fabs(a(i, j) - a(j, i)));
  return worst;
}

bool NearlySymmetric(const arma::mat& a) {
  if (!a.is_square()) return false;
  const double scale = a.n_elem == 0 ? 0.0 : arma::abs(a).max();
  return Asymmetry(a) <= kSymmetryUlps * std::numeric_limits<double>::epsilon() * scale;
}

}  // namespace detail

LowRankNormal::LowRankNormal(const arma::mat& g, const arma::vec& d)
    : n_(d.n_elem), q_(g.n_rows), variances_(d), logDetD_(0.0) {
  RequireSquare(g, "the random-effects covariance");
  RequireFinite(g, "the random-effects covariance");
  if (!detail::NearlySymmetric(g))
    throw std::invalid_argument("the random-effects covariance is not symmetric");
  if (n_ > static_cast<arma::uword>(INT_MAX))
    throw std::invalid_argument("too many measurements");

  // A positive definite G: its lower Cholesky factor, half of whose entries
  // are 0 and skipped.
  const arma::mat symmetric = Symmetrised(g);
  if (q_ > 0 && arma::chol(factor_, symmetric, "lower")) {
    Allocate(q_);
    return;
  }
  // Otherwise G = V diag(lambda) V'; eigenvectors of zero eigenvalues add
  // nothing to Z G Z'.
  arma::vec lambda;
  arma::mat vectors;
  if (q_ > 0 && !arma::eig_sym(lambda, vectors, symmetric))
    throw std::invalid_argument("the random-effects covariance cannot be decomposed");
  const double largest = q_ > 0 ? arma::abs(lambda).max() : 0.0;
  arma::uword rank = 0;
  for (arma::uword k = 0; k < q_; ++k) {
    if (lambda[k] < -kNegativeEigenTolerance * largest)
      throw std::invalid_argument("the random-effects covariance is not positive semi-definite");
    if (lambda[k] > 0) ++rank;
  }
  factor_.set_size(q_, rank);
  for (arma::uword k = 0, c = 0; k < q_; ++k)
    if (lambda[k] > 0) factor_.col(c++) = vectors.col(k) * std::sqrt(lambda[k]);

  Allocate(rank);
}

void LowRankNormal::Allocate(arma::uword rank) {
  invRoot_.set_size(n_);
  for (arma::uword i = 0; i < n_; ++i) {
    if (!(variances_[i] > 0) || !std::isfinite(variances_[i]))
      throw std::invalid_argument("a residual variance is not positive and finite");
    invRoot_[i] = 1.0 / std::sqrt(variances_[i]);
    logDetD_ += std::log(variances_[i]);
  }
  scaled_.set_size(n_, rank);
  inner_.set_size(rank, rank);
  projected_.set_size(rank);
}

double LowRankNormal::LogDensity(const arma::vec& residual, const arma::mat& z) {
  if (residual.n_elem != n_ || z.n_rows != n_ || z.n_cols != q_)
    throw std::logic_error("LowRankNormal: sizes differ from those it was prepared for");
  const arma::uword rank = factor_.n_cols;
  const double* zp = z.memptr();
  const double* r = residual.memptr();
  if (!z.is_finite()) throw std::runtime_error(kFactorFailed);

  // A = D^-1/2 Z L, column by column.
  for (arma::uword k = 0; k < rank; ++k) {
    double* a = scaled_.colptr(k);
    std::fill(a, a + n_, 0.0);
    for (arma::uword l = 0; l < q_; ++l) {
      const double f = factor_(l, k);
      if (f == 0.0) continue;
      const double* zl = zp + l * n_;
      for (arma::uword i = 0; i < n_; ++i) a[i] += zl[i] * f;
    }
    for (arma::uword i = 0; i < n_; ++i) a[i] *= invRoot_[i];
  }

  // r' D^-1 r, and b = A' D^-1/2 r.
  double whitened = 0.0;
  for (arma::uword i = 0; i < n_; ++i) {
    const double t = r[i] * invRoot_[i];
    whitened += t * t;
  }
  for (arma::uword k = 0; k < rank; ++k) {
    const double* a = scaled_.colptr(k);
    double s = 0.0;
    for (arma::uword i = 0; i < n_; ++i) s += a[i] * (r[i] * invRoot_[i]);
    projected_[k] = s;
  }

  // M = I + A'A (lower triangle), factored in place as C C'.
  for (arma::uword k = 0; k < rank; ++k)
    for (arma::uword l = k; l < rank; ++l) {
      const double* ak = scaled_.colptr(k);
      const double* al = scaled_.colptr(l);
      double s = 0.0;
      for (arma::uword i = 0; i < n_; ++i) s += ak[i] * al[i];
      inner_(l, k) = s + (l == k ? 1.0 : 0.0);
    }
  double logDetM = 0.0;
  for (arma::uword k = 0; k < rank; ++k) {
    double pivot = inner_(k, k);
    for (arma::uword m = 0; m < k; ++m) pivot -= inner_(k, m) * inner_(k, m);
    // M >= I: only overflow can spoil the pivot.
    if (!(pivot > 0) || !std::isfinite(pivot)) throw std::runtime_error(kFactorFailed);
    const double c = std::sqrt(pivot);
    inner_(k, k) = c;
    logDetM += std::log(c);
    for (arma::uword l = k + 1; l < rank; ++l) {
      double s = inner_(l, k);
      for (arma::uword m = 0; m < k; ++m) s -= inner_(l, m) * inner_(k, m);
      inner_(l, k) = s / c;
    }
  }
  // C^-1 b by forward substitution.
  double explained = 0.0;
  for (arma::uword k = 0; k < rank; ++k) {
    double s = projected_[k];
    for (arma::uword m = 0; m < k; ++m) s -= inner_(k, m) * projected_[m];
    projected_[k] = s / inner_(k, k);
    explained += projected_[k] * projected_[k];
  }

  const double logDet = logDetD_ + 2.0 * logDetM;
  return (-0.5 * logDet + static_cast<double>(n_) * kLogInvSqrt2Pi) -
         0.5 * (whitened - explained);
}

DenseNormal::DenseNormal(const arma::mat& g, const arma::mat& residCov)
    : n_(residCov.n_rows), q_(g.n_rows) {
  RequireSquare(g, "the random-effects covariance");
  RequireSquare(residCov, "the residual covariance");
  RequireFinite(g, "the random-effects covariance");
  RequireFinite(residCov, "the residual covariance");
  if (!detail::NearlySymmetric(g))
    throw std::invalid_argument("the random-effects covariance is not symmetric");
  if (!detail::NearlySymmetric(residCov))
    throw std::invalid_argument("the residual covariance is not symmetric");
  if (n_ > static_cast<arma::uword>(INT_MAX))
    throw std::invalid_argument("too many measurements");
  g_ = Symmetrised(g);
  residCov_ = Symmetrised(residCov);
  zg_.set_size(n_, q_);
  sigma_.set_size(n_, n_);
  solved_.set_size(n_);
}

double DenseNormal::LogDensity(const arma::vec& residual, const arma::mat& z) {
  if (residual.n_elem != n_ || z.n_rows != n_ || z.n_cols != q_)
    throw std::logic_error("DenseNormal: sizes differ from those it was prepared for");
  // Z G, then the upper triangle of Z G Z' + R.
  for (arma::uword k = 0; k < q_; ++k) {
    double* out = zg_.colptr(k);
    std::fill(out, out + n_, 0.0);
    for (arma::uword l = 0; l < q_; ++l) {
      const double f = g_(l, k);
      const double* zl = z.colptr(l);
      for (arma::uword i = 0; i < n_; ++i) out[i] += zl[i] * f;
    }
  }
  for (arma::uword j = 0; j < n_; ++j) {
    double* col = sigma_.colptr(j);
    const double* rc = residCov_.colptr(j);
    for (arma::uword i = 0; i <= j; ++i) col[i] = rc[i];
    for (arma::uword k = 0; k < q_; ++k) {
      const double zjk = z(j, k);
      const double* t = zg_.colptr(k);
      for (arma::uword i = 0; i <= j; ++i) col[i] += t[i] * zjk;
    }
  }

  char uplo = 'U';
  arma::blas_int order = static_cast<arma::blas_int>(n_);
  arma::blas_int info = 0;
  if (n_ > 0) arma::lapack::potrf(&uplo, &order, sigma_.memptr(), &order, &info);
  if (info != 0) throw std::runtime_error(kFactorFailed);

  // R' s = r by forward substitution; R upper, so column j holds R(0..j, j).
  double logDet = 0.0;
  double quad = 0.0;
  for (arma::uword j = 0; j < n_; ++j) {
    const double* col = sigma_.colptr(j);
    double s = residual[j];
    for (arma::uword i = 0; i < j; ++i) s -= col[i] * solved_[i];
    solved_[j] = s / col[j];
    quad += solved_[j] * solved_[j];
    logDet += 2.0 * std::log(col[j]);
  }
  return (-0.5 * logDet + static_cast<double>(n_) * kLogInvSqrt2Pi) - 0.5 * quad;
}

}  // namespace tarnwick
