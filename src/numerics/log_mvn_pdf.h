// Multivariate normal log density from the Cholesky factor of the covariance.
#ifndef TARNWICK_NUMERICS_LOG_MVN_PDF_H
#define TARNWICK_NUMERICS_LOG_MVN_PDF_H

#include <RcppArmadillo.h>

// Log density at `x` of the normal distribution with mean `mu` and covariance
// `sigma`; also the function behind the routine _tarnwick_GetLogMVNPdf.
double GetLogMVNPdf(const arma::vec& x, const arma::vec& mu, const arma::mat& sigma);

#endif
