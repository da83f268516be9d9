// Normal log densities with covariance Z G Z' + R, evaluated again and again
// for new Z and residuals with workspace allocated once. Trailing rows may be
// left unobserved: the density is then of the leading rows, and the trailing
// rows' conditional mean and covariance given them follow from the same factors.
#ifndef TARNWICK_NUMERICS_LOW_RANK_NORMAL_H
#define TARNWICK_NUMERICS_LOW_RANK_NORMAL_H

#include <RcppArmadillo.h>

namespace tarnwick {

// Normal log densities with covariance Z G Z' + R for a fixed G and R: the
// interface of both factorisations below.
class ResidualNormal {
 public:
  virtual ~ResidualNormal() = default;

  // Log density of the leading rows at residual = x - mu (all rows' values;
  // the trailing ones are not read) for the design z of all rows.
  virtual double LogDensity(const arma::vec& residual, const arma::mat& z) = 0;

  // The trailing residuals' mean and covariance given the leading ones, from
  // the last LogDensity.
  const arma::vec& ConditionalMean() const { return condMean_; }
  const arma::mat& ConditionalCovariance() const { return condCov_; }

 protected:
  arma::vec condMean_;
  arma::mat condCov_;
};

// R = diag(d), by the Woodbury identity and the matrix determinant lemma in
// O(n q^2). With G = L L' (n x q Z) and M = I + L' Z' D^-1 Z L = C C':
//   log|Sigma|    = log|D| + 2 sum log C_kk
//   r' Sigma^-1 r = r' D^-1 r - |C^-1 L' Z' D^-1 r|^2
// No inverse of G is needed, so G may be singular.
class LowRankNormal : public ResidualNormal {
 public:
  // g: q x q, symmetric positive semi-definite; d: the variances of all rows,
  // each > 0 and finite; the last `trailing` rows are unobserved. Anything
  // else throws std::invalid_argument.
  LowRankNormal(const arma::mat& g, const arma::vec& d, arma::uword trailing = 0);

  // Log density of the leading rows at residual = x - mu (all rows' values;
  // the trailing ones are not read) for the design z of all rows. A
  // non-finite z leaves nothing to factor: std::runtime_error, as the dense
  // factorisation would fail.
  double LogDensity(const arma::vec& residual, const arma::mat& z) override;

  // The conditional moments are
  //   mean = Z_t L M^-1 b,  covariance = D_t + (Z_t L C^-T)(Z_t L C^-T)'.

 private:
  void Allocate(arma::uword rank);
  void Condition(const arma::mat& z);

  arma::uword n_, q_, k_;  // leading (observed) rows, random effects, trailing rows
  arma::vec variances_;
  arma::mat factor_;  // L, q x rank: Cholesky factor, or eigenvectors times root eigenvalues
  arma::vec invRoot_;  // d^-1/2
  double logDetD_;
  arma::mat whiteZ_;  // D^-1/2 Z over the leading rows, n x q
  arma::vec whiteResidual_;  // D^-1/2 r
  arma::mat gram_;  // S = Z' D^-1 Z, q x q
  arma::vec whiteZr_;  // t = Z' D^-1 r
  arma::mat gramFactor_;  // S L, q x rank
  arma::mat inner_;  // M, then its lower Cholesky factor C
  arma::vec projected_;  // L' Z' D^-1 r, then C^-1 of it
  arma::vec solved_;  // M^-1 b
  arma::mat trailing_;  // Z_t L, k x rank, then C^-1 of its transpose (rank x k)
};

// Any positive definite R: one Cholesky factor of the n x n covariance and
// one triangular solve, never an inverse.
class DenseNormal : public ResidualNormal {
 public:
  // g: q x q symmetric; residCov: symmetric, of all rows; the last `trailing`
  // rows are unobserved. Otherwise std::invalid_argument.
  DenseNormal(const arma::mat& g, const arma::mat& residCov, arma::uword trailing = 0);

  // Log density of the leading rows at residual = x - mu for the design z of
  // all rows; std::runtime_error when Z G Z' + R is not positive definite.
  double LogDensity(const arma::vec& residual, const arma::mat& z) override;

  // The conditional moments are, with the factor [U_oo U_ot; 0 U_tt],
  // U_ot' U_oo^-T r and U_tt' U_tt.

 private:
  arma::uword n_, q_, k_;  // all rows, random effects, trailing rows
  arma::mat g_;
  arma::mat residCov_;
  arma::mat zg_;  // Z G, n x q
  arma::mat sigma_;  // upper triangle of the covariance, then its Cholesky factor
  arma::vec solved_;  // R^-T r
};

namespace detail {

// Largest |a(i, j) - a(j, i)| of a square matrix.
double Asymmetry(const arma::mat& a);

// Whether a square matrix is symmetric up to rounding of its largest entry.
bool NearlySymmetric(const arma::mat& a);

}  // namespace detail
}  // namespace tarnwick

#endif
