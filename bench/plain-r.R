# The posterior weight of a time shift w in plain R, as the tests' oracle
# writes it (tests/testthat/helper-oracle.R): designs rebuilt from the
# templates, the normal log density, stats::integrate(). Sourced by the
# benchmarks after `benchDir` is set.
source(file.path(benchDir, "..", "tests", "testthat", "helper-oracle.R"))

plain_weight <- oracle_weight

# Mean and covariance of the stacked outcomes for the shift w.
plain_moments <- function(w, p) list(mu = oracle_mean(p, w), sigma = oracle_cov(p, w))

# stats::integrate() of the weight (or w times it) with its default tolerances,
# which are the library's; `evaluations` counts the points the integrand saw.
plain_integrate <- function(lower, upper, p, mean = FALSE) {
  evaluations <- 0
  integrand <- function(ws) {
    evaluations <<- evaluations + length(ws)
    v <- vapply(ws, plain_weight, 0, p = p)
    if (mean) ws * v else v
  }
  r <- stats::integrate(integrand, lower, upper)
  list(value = r$value, errorEstimate = r$abs.error, evaluations = evaluations)
}
