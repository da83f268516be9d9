#' tarnwick: posterior timing of infection from CD4 and viral-load measurements
#'
#' For one person of an HIV surveillance cohort, tarnwick computes the
#' posterior distribution of the time shift `w`, the time in years from
#' infection to diagnosis, from the person's repeated viral-load (VL) and CD4
#' measurements after diagnosis.
#'
#' @section The model:
#' The two markers follow a fitted joint linear mixed-effects model. Its fixed
#' effects depend on the time since infection (`DTime + w`, where `DTime` is
#' the time since diagnosis at the measurement), on its logarithm
#' `log(DTime + w + 0.013)` for VL, on linear splines of age and calendar time
#' at infection (`Age - w` with knots 25, 35, 45 and `Calendar - w` with knots
#' 16, 22), on categorical covariates (gender, region and transmission group
#' in the example model, any in a fitted one), and on interactions of the time
#' terms with these. The random effects are a CD4 intercept and slope in time
#' and a VL intercept, slope in time and slope in log time; a model may also be
#' of one marker, CD4 or VL, alone. For a
#' candidate `w` the design matrices are rebuilt, and the person's stacked
#' outcome vector `y` has a multivariate normal log likelihood `l(w)` with mean
#' `X beta` and covariance `Z reCov Z' + residCov`.
#'
#' The prior term for `w` has the form of the survival function of a Weibull
#' proportional-hazards model: `exp(-(priorOffset + w)^priorShape * exp(eta))`,
#' where `eta` is the linear predictor `priorDesign %*% priorCoef` with the
#' third covariate (the age at diagnosis) reduced by `w`. The unnormalised
#' posterior weight is
#' \deqn{weight(w) = \exp(l(w) - (priorOffset + w)^{priorShape} e^{\eta(w)}).}{weight(w) = exp(l(w) - (priorOffset + w)^priorShape * exp(eta(w))).}
#'
#' @section Stacked order:
#' `y`, the rows of the random-effects design and the rows and columns of
#' `residCov` hold all VL measurements first and all CD4 measurements second,
#' while `beta` holds the CD4 coefficients first and the VL coefficients second.
#'
#' @section Functions:
#' The C++ core evaluates the weight at one shift ([PostW()]) or at a vector
#' of shifts ([VPostW()]) and integrates it, alone and multiplied by `w`, with
#' adaptive Gauss-Kronrod quadrature ([IntegratePostW()],
#' [IntegrateMeanPostW()]); [Lspline()] and [GetLogMVNPdf()] expose its two
#' building blocks. Since a weight is typically 1e-10 to 1e-100, far below the
#' integrator's absolute tolerance, [summarisePosterior()] integrates over
#' pieces to a relative accuracy and returns the normalising constant, mean,
#' median, credible interval and the probability of a sub-interval;
#' [posteriorQuantiles()] gives any quantile, [plotPosterior()] draws the
#' density and [runCohort()] summarises a cohort in parallel. [examplePerson]
#' is a synthetic person to try them on.
#'
#' @section From an extract to estimates:
#' [prepareMeasurements()] turns measurements with dates, in cells/uL and
#' copies/mL, into the model's scale (square root of cells/uL, log10
#' copies/mL, years); [buildCohort()] checks them, reports every problem at
#' once, and builds the persons; [runCohort()] gives each person's summaries,
#' the probability of a range of shifts asked per person (such as infection
#' before arrival) and the infection date. [exampleExtract] is a small
#' extract to try them on.
#'
#' @useDynLib tarnwick, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint fitted logLik nobs predict quantile residuals simulate vcov
#' @importFrom mvtnorm pmvnorm
#' @keywords internal
"_PACKAGE"

# The library reaches mvtnorm's C routine mvtdst through R_GetCCallable(),
# which finds only routines of a loaded namespace: the import above loads
# mvtnorm with tarnwick, before any censored person is summarised.
