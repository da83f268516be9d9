// Low-rank-plus-residual normal log densities: Woodbury for a diagonal
// residual covariance, one dense Cholesky factor otherwise.
#include "numerics/low_rank_normal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "numerics/unrepresentable.h"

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

// sum a[i] b[i] in four running sums: the additions do not wait on each other
// (arma::dot's loop, or BLAS ddot above 32 entries, made an evaluation 10-15%
// slower at 40 to 100 measurements).
double Dot(const double* a, const double* b, arma::uword n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  arma::uword i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// The symmetric part of a nearly symmetric matrix.
arma::mat Symmetrised(const arma::mat& a) { return 0.5 * (a + a.t()); }

// The count of positive eigenvalues of G; one below zero beyond rounding makes
// G indefinite.
arma::uword Rank(const arma::vec& lambda) {
  const double largest = lambda.n_elem > 0 ? arma::abs(lambda).max() : 0.0;
  arma::uword rank = 0;
  for (const double l : lambda) {
    if (l < -kNegativeEigenTolerance * largest)
      throw std::invalid_argument("the random-effects covariance is not positive semi-definite");
    if (l > 0) ++rank;
  }
  return rank;
}

// The eigenvalues (and vectors) of a symmetric G.
void Decompose(arma::vec& lambda, arma::mat& vectors, const arma::mat& symmetric) {
  if (symmetric.n_rows > 0 && !arma::eig_sym(lambda, vectors, symmetric))
    throw std::invalid_argument("the random-effects covariance cannot be decomposed");
}

// A count of rows that a LAPACK integer cannot hold.
void RequireIntRows(arma::uword n) {
  if (n > static_cast<arma::uword>(INT_MAX))
    throw Unrepresentable("too many measurements for 32-bit LAPACK indices");
}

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

LowRankNormal::LowRankNormal(const arma::mat& g, const arma::vec& d, arma::uword trailing)
    : n_(d.n_elem - std::min(trailing, d.n_elem)), q_(g.n_rows), k_(trailing), variances_(d),
      logDetD_(0.0) {
  if (trailing > d.n_elem) throw std::invalid_argument("more unobserved rows than rows");
  RequireSquare(g, "the random-effects covariance");
  RequireFinite(g, "the random-effects covariance");
  if (!detail::NearlySymmetric(g))
    throw std::invalid_argument("the random-effects covariance is not symmetric");
  RequireIntRows(n_);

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
  Decompose(lambda, vectors, symmetric);
  const arma::uword rank = Rank(lambda);
  factor_.set_size(q_, rank);
  for (arma::uword k = 0, c = 0; k < q_; ++k)
    if (lambda[k] > 0) factor_.col(c++) = vectors.col(k) * std::sqrt(lambda[k]);

  Allocate(rank);
}

void LowRankNormal::Allocate(arma::uword rank) {
  for (arma::uword i = 0; i < n_ + k_; ++i)
    if (!(variances_[i] > 0) || !std::isfinite(variances_[i]))
      throw std::invalid_argument("a residual variance is not positive and finite");
  invRoot_.set_size(n_);
  for (arma::uword i = 0; i < n_; ++i) {
    invRoot_[i] = 1.0 / std::sqrt(variances_[i]);
    logDetD_ += std::log(variances_[i]);
  }
  whiteZ_.set_size(n_, q_);
  whiteResidual_.set_size(n_);
  gram_.set_size(q_, q_);
  whiteZr_.set_size(q_);
  gramFactor_.set_size(q_, rank);
  inner_.set_size(rank, rank);
  projected_.set_size(rank);
  if (k_ > 0) {
    solved_.set_size(rank);
    trailing_.set_size(k_, rank);
    condMean_.set_size(k_);
    condCov_.set_size(k_, k_);
  }
}

double LowRankNormal::LogDensity(const arma::vec& residual, const arma::mat& z) {
  const arma::uword rows = n_ + k_;
  if (residual.n_elem != rows || z.n_rows != rows || z.n_cols != q_)
    throw std::logic_error("LowRankNormal: sizes differ from those it was prepared for");
  const arma::uword rank = factor_.n_cols;
  const double* zp = z.memptr();
  const double* r = residual.memptr();
  if (!z.is_finite()) throw std::runtime_error(kFactorFailed);

  // W = D^-1/2 Z and u = D^-1/2 r over the leading rows; S = W'W and t = W'u:
  // q (q + 3) / 2 dot products of length n.
  double* u = whiteResidual_.memptr();
  for (arma::uword i = 0; i < n_; ++i) u[i] = r[i] * invRoot_[i];
  const double whitened = Dot(u, u, n_);
  for (arma::uword l = 0; l < q_; ++l) {
    const double* zl = zp + l * rows;
    double* wl = whiteZ_.colptr(l);
    for (arma::uword i = 0; i < n_; ++i) wl[i] = zl[i] * invRoot_[i];
  }
  for (arma::uword l = 0; l < q_; ++l) {
    const double* wl = whiteZ_.colptr(l);
    for (arma::uword m = 0; m <= l; ++m)
      gram_.at(l, m) = gram_.at(m, l) = Dot(wl, whiteZ_.colptr(m), n_);
    whiteZr_[l] = Dot(wl, u, n_);
  }

  // M = I + L' S L (lower triangle), to be factored in place as C C', and
  // b = L' t, through S L.
  for (arma::uword k = 0; k < rank; ++k)
    for (arma::uword l = 0; l < q_; ++l) {
      double s = 0.0;
      for (arma::uword m = 0; m < q_; ++m) s += gram_.at(l, m) * factor_.at(m, k);
      gramFactor_.at(l, k) = s;
    }
  for (arma::uword k = 0; k < rank; ++k) {
    projected_[k] = Dot(factor_.colptr(k), whiteZr_.memptr(), q_);
    for (arma::uword j = k; j < rank; ++j)
      inner_.at(j, k) = Dot(factor_.colptr(j), gramFactor_.colptr(k), q_) + (j == k ? 1.0 : 0.0);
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

  if (k_ > 0) Condition(z);
  const double logDet = logDetD_ + 2.0 * logDetM;
  return (-0.5 * logDet + static_cast<double>(n_) * kLogInvSqrt2Pi) -
         0.5 * (whitened - explained);
}

// With Sigma_oo^-1 = D^-1 - D^-1 Z L M^-1 L' Z' D^-1, L' Z_o' Sigma_oo^-1 r = M^-1 b
// and L' Z_o' Sigma_oo^-1 Z_o L = I - M^-1; the residual covariance has no
// cross terms, so Sigma_to = Z_t L L' Z_o'.
void LowRankNormal::Condition(const arma::mat& z) {
  const arma::uword rank = factor_.n_cols;
  // M^-1 b = C^-T (C^-1 b) by back substitution.
  for (arma::uword k = rank; k-- > 0;) {
    double s = projected_[k];
    for (arma::uword m = k + 1; m < rank; ++m) s -= inner_(m, k) * solved_[m];
    solved_[k] = s / inner_(k, k);
  }
  // V = Z_t L, its mean part V M^-1 b, then W = C^-1 V' in place, row by row of V.
  for (arma::uword i = 0; i < k_; ++i) {
    double mean = 0.0;
    for (arma::uword k = 0; k < rank; ++k) {
      double s = 0.0;
      for (arma::uword l = 0; l < q_; ++l) s += z(n_ + i, l) * factor_(l, k);
      trailing_(i, k) = s;
      mean += s * solved_[k];
    }
    condMean_[i] = mean;
    for (arma::uword k = 0; k < rank; ++k) {
      double s = trailing_(i, k);
      for (arma::uword m = 0; m < k; ++m) s -= inner_(k, m) * trailing_(i, m);
      trailing_(i, k) = s / inner_(k, k);
    }
  }
  for (arma::uword j = 0; j < k_; ++j)
    for (arma::uword i = j; i < k_; ++i) {
      double s = i == j ? variances_[n_ + i] : 0.0;
      for (arma::uword k = 0; k < rank; ++k) s += trailing_(i, k) * trailing_(j, k);
      condCov_(i, j) = condCov_(j, i) = s;
    }
}

DenseNormal::DenseNormal(const arma::mat& g, const arma::mat& residCov, arma::uword trailing)
    : n_(residCov.n_rows), q_(g.n_rows), k_(trailing) {
  if (trailing > residCov.n_rows) throw std::invalid_argument("more unobserved rows than rows");
  RequireSquare(g, "the random-effects covariance");
  RequireSquare(residCov, "the residual covariance");
  RequireFinite(g, "the random-effects covariance");
  RequireFinite(residCov, "the residual covariance");
  if (!detail::NearlySymmetric(g))
    throw std::invalid_argument("the random-effects covariance is not symmetric");
  if (!detail::NearlySymmetric(residCov))
    throw std::invalid_argument("the residual covariance is not symmetric");
  RequireIntRows(n_);
  g_ = Symmetrised(g);
  residCov_ = Symmetrised(residCov);
  // Z G Z' + R is then positive definite for every Z: no evaluation can fail
  // to factor it.
  arma::vec lambda;
  arma::mat vectors;
  Decompose(lambda, vectors, g_);
  Rank(lambda);
  arma::mat factor;
  if (n_ > 0 && !arma::chol(factor, residCov_))
    throw std::invalid_argument("the residual covariance is not positive definite");
  zg_.set_size(n_, q_);
  sigma_.set_size(n_, n_);
  solved_.set_size(n_);
  condMean_.set_size(k_);
  condCov_.set_size(k_, k_);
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

  // R' s = r by forward substitution over the leading rows; R upper, so column
  // j holds R(0..j, j).
  const arma::uword observed = n_ - k_;
  double logDet = 0.0;
  double quad = 0.0;
  for (arma::uword j = 0; j < observed; ++j) {
    const double* col = sigma_.colptr(j);
    double s = residual[j];
    for (arma::uword i = 0; i < j; ++i) s -= col[i] * solved_[i];
    solved_[j] = s / col[j];
    quad += solved_[j] * solved_[j];
    logDet += 2.0 * std::log(col[j]);
  }
  for (arma::uword t = 0; t < k_; ++t) {
    const double* col = sigma_.colptr(observed + t);
    double s = 0.0;
    for (arma::uword i = 0; i < observed; ++i) s += col[i] * solved_[i];
    condMean_[t] = s;
    for (arma::uword u = 0; u <= t; ++u) {
      const double* other = sigma_.colptr(observed + u);
      double c = 0.0;
      for (arma::uword i = observed; i <= observed + u; ++i) c += col[i] * other[i];
      condCov_(t, u) = condCov_(u, t) = c;
    }
  }
  return (-0.5 * logDet + static_cast<double>(observed) * kLogInvSqrt2Pi) - 0.5 * quad;
}

}  // namespace tarnwick
