# Thin R entry points to the registered routines; the arguments go to the
# library unchanged, so its conversions and errors are what the caller sees.
# The six exported wrappers are the library's reference interface; the
# internal ones serve the package's own R code and tests.

#' Linear spline basis
#'
#' Expands values into the basis of a linear spline with the given knots: one
#' row per value and one column per segment of the line that the knots cut,
#' each entry holding the part of the value that falls into that segment. The
#' design matrices use it for age at infection (knots 25, 35, 45) and calendar
#' time at infection (knots 16, 22).
#'
#' With knots k1 < ... < kK, column 1 is `min(v, k1)`, column j + 1 the part of
#' the segment from kj to kj+1 that lies below v, and column K + 1
#' `max(v - kK, 0)`; a row of finite values adds up to its value. `NA` and `NaN`
#' values give `NA` or `NaN` in every column of their row. The knots are used
#' in the order given, neither sorted nor checked.
#'
#' @param values numeric vector of length n (integer and logical values are
#'   coerced to double).
#' @param knots numeric vector of at least one knot.
#' @return A numeric n x (length(knots) + 1) matrix without dimnames.
#' @section Reference interface:
#' [Lspline()], [GetLogMVNPdf()], [PostW()], [VPostW()], [IntegratePostW()]
#' and [IntegrateMeanPostW()] are the library's reference interface: each
#' calls its registered C++ routine directly, so the results, argument
#' conversions and errors are the library's own, and they are kept as they
#' are. The rest of the package is built on them.
#' @examples
#' Lspline(c(10, 30, 50), c(25, 35, 45))
#' rowSums(Lspline(c(10, 30, 50), c(25, 35, 45)))
#' @export
Lspline <- function(values, knots) .Call(`_tarnwick_Lspline`, values, knots)

#' Multivariate normal log density
#'
#' The natural logarithm of the density of the multivariate normal
#' distribution with mean `mu` and covariance `sigma` at `x`, computed from the
#' upper Cholesky factor of `sigma`. The posterior weight uses it for the log
#' likelihood of the stacked outcome vector.
#'
#' Only the diagonal and the upper triangle of `sigma` enter the
#' factorisation; when the lower triangle differs near the corners a warning
#' "chol(): given matrix is not symmetric" is printed on the console (it is
#' not an R warning). A `sigma` that is not positive definite stops with
#' "chol(): decomposition failed", and `x` and `mu` of different lengths stop
#' with a "subtraction: incompatible matrix dimensions" error.
#'
#' @param x numeric vector of length n, the point.
#' @param mu numeric vector of length n, the mean.
#' @param sigma numeric n x n matrix, the covariance (symmetric positive
#'   definite).
#' @return A number, the log density.
#' @inheritSection Lspline Reference interface
#' @examples
#' GetLogMVNPdf(c(1, 2), c(0, 0), diag(2))
#' sum(dnorm(c(1, 2), log = TRUE))
#' @export
GetLogMVNPdf <- function(x, mu, sigma) .Call(`_tarnwick_GetLogMVNPdf`, x, mu, sigma)

#' Posterior weight of a time shift
#'
#' `PostW()` returns the unnormalised posterior weight of the time shift `w`
#' (years from infection to diagnosis) for one person; `VPostW()` returns it at
#' every element of a vector of shifts.
#'
#' For a candidate `w`, every measurement's time since infection becomes its
#' `DTime + w` and its age and calendar time at infection `Age - w` and
#' `Calendar - w`; the three design matrices are rebuilt from their templates
#' for `w`, and the weight is
#' `exp(l(w) - (priorOffset + w)^priorShape * exp(eta(w)))`, where `l(w)` is
#' the multivariate normal log density of `y` with mean `X beta` (X the
#' block-diagonal stack of the VL and CD4 designs) and covariance
#' `Z reCov Z' + residCov` (Z the random-effects design), and `eta(w)` is
#' `priorDesign %*% priorCoef` with the third entry of `priorDesign` reduced by
#' `w`.
#'
#' Stacked order: `y`, the rows of the random-effects design and the rows and
#' columns of `residCov` hold the nV viral-load measurements first and the nC
#' CD4 measurements second; `beta` holds the pC CD4 coefficients first and the
#' pV viral-load coefficients second.
#'
#' Nothing is checked up front: a malformed input stops, at the first step
#' that cannot be carried out, with an error of class (the C++ exception's
#' type, `"C++Error"`, `"error"`, `"condition"`). Underflow gives a weight of
#' exactly 0; a negative `priorOffset + w` with a non-integer `priorShape`
#' gives `NaN`.
#'
#' @param w a number, the candidate time shift.
#' @param y numeric vector of length nV + nC, the outcomes in stacked order.
#' @param priorDesign numeric 1 x k matrix, k >= 3: the covariate row of the
#'   prior term; its third entry (the age at diagnosis) is reduced by `w`.
#' @param priorOffset a number added to `w` before the power.
#' @param priorCoef numeric k x 1 matrix, the prior coefficients.
#' @param priorShape a number, the power of `priorOffset + w`.
#' @param beta numeric (pC + pV) x 1 matrix of fixed effects, CD4 first.
#' @param reCov numeric q x q random-effects covariance, q the columns of the
#'   random-effects template.
#' @param cd4Spec,vlSpec,reSpec model specification lists of the CD4, VL and
#'   random-effects designs: `dm`, the template matrix (one row per
#'   measurement, the columns that do not depend on `w` holding their final
#'   values), and integer vectors of 1-based positions of the columns rebuilt
#'   for `w`. CD4 and VL: `colsDTime`, `colsAge` (4), `colsCalendar` (3),
#'   `colsGender`, `colsRegion`, `colsTrans` and the interactions
#'   `colsDTimeGender`, `colsDTimeRegion`, `colsDTimeTrans`, `colsDTimeAge`
#'   (4); VL also `colsLogDTime` and `colsLogDTimeGender`,
#'   `colsLogDTimeRegion`, `colsLogDTimeTrans`, `colsLogDTimeAge` (4).
#'   Random effects: `colsDTimeConsc`, `colsDTimeConsr`, `colsLogDTimeConsr`.
#'   [modelLayout()] gives the layout of a model, and the script
#'   `data-raw/example-person.R` of the source repository, which builds
#'   [examplePerson], shows a complete one.
#' @param cd4Data,vlData data frames with one row per row of the template:
#'   `DTime` (years since diagnosis), `Age` and `Calendar` (at diagnosis).
#' @param reData data frame with one row per stacked measurement (VL first):
#'   `DTime`, and `Consc` and `Consr`, 1 on CD4 and on VL rows respectively.
#' @param residCov numeric (nV + nC) x (nV + nC) residual covariance in
#'   stacked order.
#' @return `PostW()`: a number. `VPostW()`: a numeric vector as long as `ws`,
#'   without attributes.
#' @inheritSection Lspline Reference interface
#' @seealso [IntegratePostW()], [summarisePosterior()].
#' @examples
#' data(examplePerson)
#' p <- examplePerson
#' PostW(2, p$y, p$priorDesign, p$priorOffset, p$priorCoef, p$priorShape, p$beta,
#'       p$reCov, p$cd4Spec, p$cd4Data, p$vlSpec, p$vlData, p$reSpec, p$reData,
#'       p$residCov)
#' inputs <- p[c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape",
#'               "beta", "reCov", "cd4Spec", "cd4Data", "vlSpec", "vlData",
#'               "reSpec", "reData", "residCov")]
#' do.call(VPostW, c(list(c(0, 2, 4, 8)), inputs))
#' @export
PostW <- function(w, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                  cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov) {
  .Call(`_tarnwick_PostW`, w, y, priorDesign, priorOffset, priorCoef, priorShape, beta,
        reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

#' @rdname PostW
#' @param ws numeric vector of candidate shifts.
#' @export
VPostW <- function(ws, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                   cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov) {
  .Call(`_tarnwick_VPostW`, ws, y, priorDesign, priorOffset, priorCoef, priorShape, beta,
        reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

#' Integrals of the posterior weight
#'
#' `IntegratePostW()` integrates the posterior weight of [PostW()] over `w`
#' from `lower` to `upper`: the normalising constant of the posterior on that
#' interval. `IntegrateMeanPostW()` integrates `w` times the weight; the ratio
#' of the two is the posterior mean of `w`.
#'
#' Both use adaptive 15-point Gauss-Kronrod quadrature with at most 100
#' subintervals and absolute and relative tolerances of 0.0001220703. A weight
#' is typically far below that absolute tolerance, so a call over a wide
#' interval stops after its first 15-point rule with an error code of 0 and an
#' error estimate that may be as large as the value; [summarisePosterior()]
#' integrates piecewise to a relative accuracy instead. Infinite limits are
#' handled by a change of variable; equal limits give 0; a `lower` above
#' `upper` gives the integral with its sign reversed; a `NaN` limit is an
#' error. Integration trouble is not an error: it is reported in
#' `errorCode`. An error of the weight at any point ends the call with that
#' error.
#'
#' @inheritParams PostW
#' @param lower,upper numbers, the limits of integration.
#' @return A list of `value` (the estimate), `errorEstimate` (the estimate of
#'   its absolute error) and `errorCode` (integer: 0 converged, 1 the limit of
#'   100 subintervals was reached, 2 roundoff prevents the requested accuracy,
#'   3 the integrand behaves badly).
#' @inheritSection Lspline Reference interface
#' @examples
#' data(examplePerson)
#' inputs <- examplePerson[c("y", "priorDesign", "priorOffset", "priorCoef",
#'                           "priorShape", "beta", "reCov", "cd4Spec", "cd4Data",
#'                           "vlSpec", "vlData", "reSpec", "reData", "residCov")]
#' norm <- do.call(IntegratePostW, c(list(0, 12), inputs))
#' num <- do.call(IntegrateMeanPostW, c(list(0, 12), inputs))
#' norm
#' num$value / norm$value  # posterior mean of w
#' @export
IntegratePostW <- function(lower, upper, y, priorDesign, priorOffset, priorCoef, priorShape,
                           beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData,
                           residCov) {
  .Call(`_tarnwick_IntegratePostW`, lower, upper, y, priorDesign, priorOffset, priorCoef,
        priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

#' @rdname IntegratePostW
#' @export
IntegrateMeanPostW <- function(lower, upper, y, priorDesign, priorOffset, priorCoef,
                               priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData,
                               reSpec, reData, residCov) {
  .Call(`_tarnwick_IntegrateMeanPostW`, lower, upper, y, priorDesign, priorOffset, priorCoef,
        priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

# The library's model constants: the knots of the age and calendar splines and
# the offset inside the log of the time since infection.
modelConstants <- function() .Call(`_tarnwick_ModelConstants`)

# The CD4 ("cd4"), viral-load ("vl") or random-effects ("re") design matrix
# rebuilt from its template `spec` and records `data` for the shift `w`, as the
# weight rebuilds it.
rebuildDesign <- function(kind, spec, data, w) .Call(`_tarnwick_RebuildDesign`, kind, spec, data, w)

# The censored values' log probability of the engine's rule for k values
# x = Z u + e, u ~ N(mean, cov), e ~ N(0, diag(sd^2)): log P(x <= bounds) and
# its relative error, with three values by the trivariate route first
# (closed = TRUE) or by the rule alone.
censoredLogProbability <- function(bounds, z, sd, mean, cov, target, closed) {
  .Call(`_tarnwick_CensoredLogProbability`, bounds, z, sd, mean, cov, target, closed)
}

# The trivariate route alone: log P(X <= bounds) for X ~ N(0, cov), 3 x 3, its
# relative error and whether it is certified within target.
trivariateLogCdf <- function(bounds, cov, target) {
  .Call(`_tarnwick_TrivariateLogCdf`, bounds, cov, target)
}
