// Multivariate normal log density; never forms the inverse or determinant of sigma.
#include "numerics/log_mvn_pdf.h"

#include <sstream>
#include <stdexcept>

namespace {

// -log(2 pi) / 2
const double kLogInvSqrt2Pi = -0.9189385332046727;

}  // namespace

double GetLogMVNPdf(const arma::vec& x, const arma::vec& mu, const arma::mat& sigma) {
  // The steps run in a fixed order: it decides which error the caller sees.
  const arma::mat R = arma::chol(sigma);                  // upper: sigma = R'R
  const arma::mat U = arma::inv(arma::trimatu(R));        // upper triangular
  const double logDetTerm = arma::sum(arma::log(arma::diagvec(U)));  // -log|sigma|/2
  const arma::uword n = x.n_rows;
  const double norming = static_cast<double>(n) * kLogInvSqrt2Pi;

  arma::vec z = x - mu;  // "subtraction" size error when the lengths differ

  // The triangular product below reads U(i, j) for i, j < n.
  if (U.n_rows != n) {
    std::ostringstream msg;
    msg << "GetLogMVNPdf(): incompatible matrix dimensions: " << sigma.n_rows << "x"
        << sigma.n_cols << " and " << n << "x1";
    throw std::logic_error(msg.str());
  }

  // z <- U' z in place: walking j downwards reads only entries not yet overwritten.
  const double* u = U.memptr();
  double* zp = z.memptr();
  for (arma::uword j = n; j-- > 0;) {
    const double* col = u + static_cast<std::size_t>(j) * n;
    double s = 0.0;
    for (arma::uword i = 0; i <= j; ++i) s += col[i] * zp[i];
    zp[j] = s;
  }
  const double q = arma::dot(z, z);
  return (logDetTerm + norming) - 0.5 * q;
}
