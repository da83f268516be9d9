# The joint model fitted on seroconverters: both markers stacked, with
# marker-specific fixed effects for every layout term, the five correlated
# random effects and a residual variance per marker.

#' Fit the joint model on seroconverters
#'
#' Fits the joint linear mixed model of [modelLayout()] to the measurements of
#' seroconverters, persons whose infection time is known (or known within a
#' window): the two markers are stacked, every layout term has a CD4 and
#' a viral-load coefficient, the random effects `cd4Intercept`, `cd4DTime`
#' (on CD4 rows) and `vlIntercept`, `vlDTime`, `vlLogDTime` (on viral-load
#' rows) have an unstructured covariance ([nlme::pdSymm()]) and each marker
#' has its own residual variance. The fit is by REML unless `method = "ML"`.
#'
#' A model of one marker (`markers = "CD4"` or `"VL"`, or data of one marker
#' only) has that marker's terms, random effects and residual variance
#' alone, fitted as a model of both is, censored viral loads and infection
#' windows included. The covariates are any categorical columns of
#' `persons`, each with at least two levels in the data; their dummies enter
#' every layout term that takes them.
#'
#' The terms are built as [simulateCohort()] builds them, at shift 0: `DTime`
#' is `time`, the spline terms are those of the age and calendar time at
#' infection (`age - time` and `calendar - time`, which must agree across a
#' person's rows within 0.01 years).
#'
#' Uneven data are handled, each with a message of class
#' `"tarnwick_fit_message"`:
#' * a spline piece of age or calendar time with fewer than `minPersons`
#'   persons strictly inside the range of its values (such as `Calendar3`
#'   when no one was infected after the last calendar knot, or `Age1` when no
#'   one was infected before the first age knot) has its coefficients, and
#'   those of its `DTime:` and `LogDTime:` interactions, fixed at 0;
#' * persons with measurements of one marker only are kept: they inform that
#'   marker's terms and random effects.
#'
#' Viral loads below a detection limit, flagged `TRUE` in a `censored` column
#' (as [prepareMeasurements()] and `simulateSeroconverters(detectionLimit =)`
#' give them, the value holding the limit), contribute the probability of a
#' value below the limit given the person's other values. A seroconverter
#' whose infection time is known only within a window has it in the columns
#' `infectionLower` and `infectionUpper` of `persons` (Dates, or calendar
#' years since 2000; `NA` for a point time): the likelihood is averaged over
#' the window with a flat density, and that person's `time` is recomputed
#' from `calendar`. With censored values or windows the fit is by maximum
#' likelihood (a message says so). A censored CD4 value is a problem.
#'
#' `engine = "nlme"` fits the same model with [nlme::lme()] instead: it
#' leaves censored values out, with a warning of class
#' `"tarnwick_censored_warning"` that counts them (a person left without
#' measurements goes too), so that the fitted viral loads run high, and it
#' takes no windows. `tools/fit-censored.R` measures the cost.
#'
#' Fixed effects that remain collinear stop the fit with an error naming them
#' and the covariates they belong to; a covariate named in `covariates` that
#' `persons` lacks, or that has a single level in the data, stops it too.
#' A fit that does not converge stops with an error of class
#' `"tarnwick_fit_error"` that quotes the optimiser's message; a model is never
#' returned from a fit that did not converge.
#'
#' The package's engine maximises the exact likelihood with [stats::nlminb()]
#' and its analytic gradient: on point, uncensored data the REML or ML
#' criterion with the fixed effects and one variance profiled out, else the
#' ML likelihood of all parameters from that fit of the uncensored values.
#' The fixed effects' covariance is that of generalised least squares (REML)
#' or of the Hessian of the likelihood, whose differences of the analytic
#' gradient also give the covariance of the variance parameters (the
#' quadrature of each person's censored values held at the order it reached
#' at the optimum, so that the gradient is smooth at the scale of the
#' differences). With nlme,
#' the optimisation starts from one quick `lme` per marker (its
#' random-effects covariance and residual variance), with the cross-marker
#' covariances from the correlation of the two fits' predicted random
#' effects; the random-effects columns are scaled so that the starting
#' relative covariance has a unit diagonal.
#'
#' @param measurements a data frame with one row per measurement: `id`,
#'   `marker` (`"VL"` or `"CD4"`), `value` (model scale), `time` (years since
#'   infection, not negative), `age` and `calendar` (years since 2000) at the
#'   measurement, and optionally `censored` (see Details).
#' @param persons the table of persons, one row per person: `id` and the
#'   `covariates`.
#' @param prior the prior of the model: the result of [fitPrior()], a list
#'   with `priorCoef`, `priorShape` and `priorOffset`, or a model object whose
#'   prior is taken.
#' @param covariates the names of the categorical columns of `persons` the
#'   model takes, any number (`character()` for none); by default those of
#'   [exampleModel()].
#' @param markers `"CD4"`, `"VL"` or both: the markers of the model; `NULL`
#'   takes those of the data. Measurements of other markers are left out with
#'   a message of class `"tarnwick_fit_message"` (and persons left without
#'   any measurement).
#' @param levels a list with any of the `covariates`: the levels
#'   of that covariate, the reference first. Levels of the data not listed
#'   follow in sorted order, so a single name sets the reference. Covariates
#'   not listed take their factor levels, or their sorted values.
#' @param minPersons the least number of persons inside a spline piece for
#'   its coefficients to be estimated.
#' @param control a list of settings of the optimiser: of [stats::nlminb()]
#'   for the package's engine (defaults `eval.max = 2000`, `iter.max = 1000`,
#'   `rel.tol = 1e-12`, `x.tol = 1e-10`), of [nlme::lmeControl()] for nlme,
#'   which replace the package's defaults there; `returnObject` is always
#'   `FALSE`. nlme's defaults start the optimiser at the starting values
#'   without EM steps (`niterEM = 0`, `msMaxIter = 200`, `msMaxEval = 1000`)
#'   and stop it once the predicted relative change of the REML criterion is
#'   below `rel.tol = 1e-7` (of a criterion of about 6 per measurement): far
#'   below the sampling error, and much quicker on the flat ridge that a
#'   weakly identified `vlLogDTime` variance makes. On that ridge the default
#'   step of the numerical Hessian behind the approximate covariance of the
#'   variance parameters is lost in rounding, so `.relStep = 1e-4`.
#' @param method `"REML"` (the default) or `"ML"`.
#' @param engine `"tarnwick"` (the package's likelihood) or `"nlme"`.
#' @param x,object a fitted model.
#' @param ... ignored.
#' @return A `"tarnwick_fit"` object, which is also a `"tarnwick_model"` (see
#'   [tarnwickModel()]), with the element `ranges` (the ranges of `age`,
#'   `calendar` and `time` of the seroconverters' measurements, the data the
#'   model describes; see [buildCohort()]) and the element `fit`: a list of `cd4` and `vl`
#'   (data frames of `term`, `estimate`, `se` and `fixed`, `TRUE` for
#'   coefficients fixed at 0), `fixedAtZero` (the reasons, named by term),
#'   `logLik`, `persons`, `rows` (by marker), `oneMarker` (persons by the
#'   marker they have), `engine`, `method`, `vcov` (the covariance of the
#'   estimated fixed effects, CD4 then viral-load terms), `variance` (the
#'   estimates of the variance parameters, the lower Cholesky factor of the
#'   random-effects covariance column by column with its diagonal on the log
#'   scale and the log residual variances of the model's markers, and their covariance `vcov`
#'   from the Hessian of the ML likelihood; package engine only), `varPar`
#'   (the variance parameters on the scale of their intervals and their
#'   approximate covariance: with the package's engine from the Hessian of
#'   the criterion maximised, by differences of its analytic
#'   gradient, with nlme from its `apVar`), `score` (with censored values or
#'   windows, the gradient of the full likelihood at the optimum, over the
#'   estimated fixed effects and then the parameters of `variance`; else `NULL`),
#'   `hessian` (with censored values or windows, the Hessian of the full
#'   likelihood at the optimum over the same parameters, whose inverse
#'   negated gives `vcov` and `variance$vcov`: forward differences of the
#'   analytic gradient, with each censored value's quadrature held at the
#'   order it reached at the optimum, or central differences where those are
#'   not negative definite; else `NULL`),
#'   with nlme `lme` (the
#'   [nlme::lme()] fit, whose [nlme::intervals()] give confidence intervals
#'   of the variance parameters) and `reScale`, the factors by which its
#'   random-effects columns were multiplied (its random-effect SDs are the
#'   model's divided by them; the correlations are the model's), `data` (the
#'   checked tables the fit used) and `method`; and the element `call`. `summary()`
#'   returns the coefficient tables with z-scores (estimate / se).
#'
#' A fit without enough persons measured repeatedly for a marker's random
#' effects (at least `minPersons` with as many distinct times as the marker
#' has random effects) stops with an input error saying so.
#' @seealso [tarnwick_fit] for `coef()`, `vcov()`, `logLik()`, `confint()`,
#'   `fitted()`, `predict()`, `simulate()`, `tidy()` and the other methods;
#'   [fitPrior()] for the prior, [crossValidate()] for the accuracy of
#'   the estimates made with the fitted model.
#' @examples
#' \donttest{
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 300)
#' fitted <- fitModel(sero$measurements, sero$persons, prior = exampleModel(),
#'                    levels = list(region = "west", trans = "sexual"))
#' fitted
#' summary(fitted)$vl[1:3, ]
#' }
#' @export
fitModel <- function(measurements, persons, prior, covariates = c("gender", "region", "trans"),
                     markers = NULL, levels = list(), minPersons = 10, control = list(),
                     method = c("REML", "ML"), engine = c("tarnwick", "nlme")) {
  prior <- priorParts(prior)
  minPersons <- checkNumber(minPersons, "minPersons", function(v) v >= 1, "a number of at least 1")
  method <- match.arg(method)
  engine <- match.arg(engine)
  if (!is.list(control)) inputError("`control` must be a list of settings for the optimiser")
  covariates <- checkCovariates(covariates)
  windows <- infectionWindows(measurements, persons)
  if (engine == "nlme" && any(windows$width > 0)) {
    inputError("infection windows need engine = \"tarnwick\"")
  }
  sero <- seroconverterTable(windows$measurements, persons, covariates, markers,
                             leaveOutCensored = engine == "nlme")
  markers <- sero$markers
  levels <- dataLevels(sero$persons, covariates, levels)
  prior <- priorOnLevels(prior, levels)
  layout <- modelLayout(levels, markers)
  design <- seroDesign(sero, levels, layout)
  fixedAtZero <- unestimablePieces(design, sero, minPersons)
  reportOneMarker(sero, markers)
  checkRepeated(sero, minPersons)
  fit <- if (engine == "nlme") {
    stackedFit(design, sero, fixedAtZero, control, levels, method)
  } else {
    width <- windows$width[match(as.character(sero$persons$id), as.character(persons$id))]
    likelihoodFit(design, sero, fixedAtZero, levels, width, method, control)
  }
  model <- tarnwickModel(cd4Coef = fit$coef$cd4, vlCoef = fit$coef$vl, reCov = fit$reCov,
                         residVar = fit$residVar, priorCoef = prior$priorCoef,
                         priorShape = prior$priorShape, priorOffset = prior$priorOffset,
                         levels = levels)
  model$fit <- list(cd4 = fit$table$cd4, vl = fit$table$vl, fixedAtZero = fixedAtZero,
                    logLik = fit$logLik, persons = nrow(sero$persons),
                    rows = c(VL = sum(sero$measurements$marker == "VL"),
                             CD4 = sum(sero$measurements$marker == "CD4")),
                    oneMarker = oneMarkerCounts(sero), reScale = fit$reScale,
                    lme = fit$lme, engine = engine, method = fit$method,
                    vcov = fixedCovariance(fit$table, if (is.null(fit$lme)) fit$vcov
                                                      else fit$lme$varFix),
                    varPar = varianceParameters(model, fit$lme, fit$varPar$vcov),
                    variance = fit$variance, score = fit$score, hessian = fit$hessian,
                    data = sero)
  model$call <- match.call()
  model$ranges <- dataRanges(sero$measurements)
  class(model) <- c("tarnwick_fit", class(model))
  model
}

# Each marker's random effects need persons measured at more times than that
# marker has random effects, or their covariance is not estimable.
checkRepeated <- function(sero, minPersons) {
  meas <- sero$measurements
  for (m in markers) {
    rows <- meas$marker == m
    if (!any(rows)) next
    reTerms <- reNames[startsWith(reNames, if (m == "CD4") "cd4" else "vl")]
    least <- length(reTerms)
    times <- tapply(meas$time[rows], sero$person[rows], function(v) length(unique(v)))
    enough <- sum(times >= least)
    if (enough < minPersons) {
      what <- if (m == "CD4") "CD4" else "viral-load"
      inputError(sprintf(paste0(
        "%d person(s) have %s measured at %d or more distinct times, fewer than `minPersons` ",
        "(%s): the %s random effects %s cannot be estimated; fit on seroconverters followed with ",
        "repeated measurements"), enough, what, least, format(minPersons), what, quoteAll(reTerms)))
    }
  }
}

# The covariance of both markers' fixed effects, named "CD4:term" and
# "VL:term"; zero for the coefficients fixed at 0. `varFix` follows the
# estimated terms, CD4 first.
fixedCovariance <- function(table, varFix) {
  coefNames <- c(sprintf("CD4:%s", table$cd4$term), sprintf("VL:%s", table$vl$term))
  estimated <- !c(table$cd4$fixed, table$vl$fixed)
  out <- matrix(0, length(coefNames), length(coefNames), dimnames = list(coefNames, coefNames))
  out[estimated, estimated] <- varFix
  out
}

# The variance parameters on the scale of their intervals (log SDs, 2 atanh
# of the correlations, log residual SDs) and their approximate covariance:
# the package engine's `vcov`, or mapped from nlme's (log SDs of the scaled
# columns, the same correlations, with both markers the log CD4-to-VL
# residual SD ratio, the log residual SD of the reference marker).
varianceParameters <- function(model, lme, vcov = NULL) {
  re <- rownames(model$reCov)
  corr <- stats::cov2cor(model$reCov)
  lowerPairs <- which(lower.tri(corr), arr.ind = TRUE)
  pairNames <- sprintf("cor(%s,%s)", re[lowerPairs[, 2]], re[lowerPairs[, 1]])
  residual <- intersect(c("cd4", "vl"), names(model$residVar))
  parNames <- c(sprintf("sd(%s)", re), pairNames,
                sprintf("sd(residual %s)", toupper(residual)))
  estimate <- stats::setNames(c(log(sqrt(diag(model$reCov))), 2 * atanh(corr[lower.tri(corr)]),
                                log(sqrt(model$residVar[residual]))), parNames)
  covariance <- matrix(NA_real_, length(parNames), length(parNames),
                       dimnames = list(parNames, parNames))
  k <- length(parNames)
  if (is.matrix(vcov) && ncol(vcov) == k) {
    covariance[] <- vcov
  } else if (is.matrix(lme$apVar) && ncol(lme$apVar) == k) {
    map <- diag(k)
    # log residual SD of CD4 = log ratio + log SD of VL
    if (length(residual) == 2) map[k - 1, k] <- 1
    covariance[] <- map %*% lme$apVar %*% t(map)
  }
  list(estimate = estimate, vcov = covariance)
}

fitDefaults <- list(msMaxIter = 200, msMaxEval = 1000, niterEM = 0, rel.tol = 1e-7,
                    .relStep = 1e-4)

stackedFit <- function(design, sero, fixedAtZero, control, levels, method = "REML") {
  meas <- sero$measurements
  design <- Filter(Negate(is.null), design)
  present <- names(design)
  keep <- lapply(design, function(d) setdiff(colnames(d$x), names(fixedAtZero)))
  for (m in present) {
    checkEstimable(design[[m]]$x[, keep[[m]], drop = FALSE], markerLabels[[m]], levels)
  }
  n <- nrow(meas)
  prefix <- c(cd4 = "c", vl = "v")
  fixedOf <- lapply(stats::setNames(nm = present), function(m) paste0(prefix[[m]], seq_along(keep[[m]])))
  fixedNames <- unlist(fixedOf, use.names = FALSE)
  x <- matrix(0, n, length(fixedNames), dimnames = list(NULL, fixedNames))
  for (m in present) x[design[[m]]$rows, fixedOf[[m]]] <- design[[m]]$x[, keep[[m]]]
  reTerms <- unlist(markerEffects[toupper(present)], use.names = FALSE)
  z <- matrix(0, n, length(reTerms), dimnames = list(NULL, reTerms))
  if ("cd4" %in% present) {
    z[design$cd4$rows, "cd4Intercept"] <- 1
    z[design$cd4$rows, "cd4DTime"] <- design$cd4$x[, "DTime"]
  }
  if ("vl" %in% present) {
    z[design$vl$rows, "vlIntercept"] <- 1
    z[design$vl$rows, "vlDTime"] <- design$vl$x[, "DTime"]
    z[design$vl$rows, "vlLogDTime"] <- design$vl$x[, "LogDTime"]
  }
  initial <- startValues(design, keep, sero, z)
  # Each random-effects column is scaled so that the relative covariance
  # starts with a unit diagonal: the same model, a better conditioned search.
  reScale <- sqrt(diag(initial$reCov) / initial$residVar[[present[length(present)]]])
  z <- sweep(z, 2, reScale, `*`)
  frame <- data.frame(value = meas$value, id = factor(sero$person),
                     marker = factor(meas$marker, markers), x, z)
  random <- list(id = nlme::pdSymm(stats::cov2cor(initial$reCov),
                                   form = stats::reformulate(reTerms, intercept = FALSE)))
  # one residual variance per marker
  varWeights <- if (length(present) == 2) {
    nlme::varIdent(value = c(CD4 = sqrt(initial$residVar[["cd4"]] / initial$residVar[["vl"]])),
                   form = ~ 1 | marker)
  }
  settings <- do.call(nlme::lmeControl,
                      utils::modifyList(utils::modifyList(fitDefaults, control),
                                        list(returnObject = FALSE)))
  fit <- tryCatch(
    nlme::lme(stats::reformulate(fixedNames, "value", intercept = FALSE), data = frame,
              random = random, weights = varWeights, method = method, control = settings),
    error = function(e) fitError("the mixed-model fit did not converge: ", conditionMessage(e)))
  sigma2 <- fit$sigma^2
  ratio <- if (length(present) == 2) {
    stats::coef(fit$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
  } else {
    c(CD4 = 1, VL = 1)
  }
  reCov <- nlme::pdMatrix(fit$modelStruct$reStruct[[1]]) * sigma2 * tcrossprod(reScale)
  dimnames(reCov) <- list(reTerms, reTerms)
  est <- nlme::fixef(fit)
  se <- sqrt(diag(fit$varFix))
  coefTable <- function(m) {
    termNames <- colnames(design[[m]]$x)
    kept <- keep[[m]]
    at <- match(kept, termNames)
    e <- rep(0, length(termNames))
    s <- rep(NA_real_, length(termNames))
    e[at] <- est[fixedOf[[m]]]
    s[at] <- se[fixedOf[[m]]]
    data.frame(term = termNames, estimate = e, se = s, fixed = !seq_along(termNames) %in% at)
  }
  tables <- lapply(stats::setNames(nm = present), coefTable)
  list(coef = lapply(tables, function(t) stats::setNames(t$estimate, t$term)), table = tables,
       reCov = reCov,
       residVar = c(cd4 = sigma2 * ratio[["CD4"]]^2, vl = sigma2 * ratio[["VL"]]^2)[present],
       logLik = as.numeric(stats::logLik(fit)), reScale = reScale, lme = fit,
       vcov = fit$varFix, method = method)
}

markerLabels <- c(cd4 = "CD4", vl = "viral-load")

# Starting values from one lme per marker (few variance parameters, and no
# variance function, so quick); the cross-marker covariances from the
# correlation of the two fits' predicted random effects.
startValues <- function(design, keep, sero, z) {
  present <- names(design)
  reCols <- markerEffects[toupper(present)]
  names(reCols) <- present
  reTerms <- colnames(z)
  y <- sero$measurements$value
  persons <- nrow(sero$persons)
  b <- matrix(NA_real_, persons, length(reTerms), dimnames = list(NULL, reTerms))
  reCov <- matrix(0, length(reTerms), length(reTerms), dimnames = list(reTerms, reTerms))
  residVar <- c(cd4 = NA_real_, vl = NA_real_)
  for (m in present) {
    rows <- design[[m]]$rows
    x <- design[[m]]$x[, keep[[m]], drop = FALSE]
    colnames(x) <- paste0("x", seq_along(keep[[m]]))
    cols <- reCols[[m]]
    frame <- data.frame(value = y[rows], id = factor(sero$person[rows]), x, z[rows, cols])
    # only a start: a fit stopped at its iteration limit still serves
    fit <- suppressWarnings(nlme::lme(
      stats::reformulate(colnames(x), "value", intercept = FALSE), data = frame,
      random = list(id = nlme::pdSymm(stats::reformulate(cols, intercept = FALSE))),
      method = "REML", control = nlme::lmeControl(returnObject = TRUE, rel.tol = 1e-5)))
    reCov[cols, cols] <- nlme::pdMatrix(fit$modelStruct$reStruct[[1]]) * fit$sigma^2
    residVar[[m]] <- fit$sigma^2
    blup <- nlme::ranef(fit)
    b[as.integer(rownames(blup)), cols] <- as.matrix(blup)
  }
  reSd <- sqrt(diag(reCov))
  if (length(present) == 2) {
    cross <- stats::cor(b[, reCols$cd4], b[, reCols$vl], use = "complete.obs")
    reCov[reCols$cd4, reCols$vl] <- cross * outer(reSd[reCols$cd4], reSd[reCols$vl])
    reCov[reCols$vl, reCols$cd4] <- t(reCov[reCols$cd4, reCols$vl])
  }
  e <- eigen(stats::cov2cor(reCov), symmetric = TRUE)
  corr <- e$vectors %*% diag(pmax(e$values, 0.05), length(reTerms)) %*% t(e$vectors)
  reCov <- stats::cov2cor(corr) * outer(reSd, reSd)
  dimnames(reCov) <- list(reTerms, reTerms)
  list(reCov = reCov, residVar = residVar)
}
