# The joint model fitted on seroconverters: both markers stacked in one
# nlme::lme with marker-specific fixed effects for every layout term, the five
# correlated random effects and a residual variance per marker.

#' Fit the joint model on seroconverters
#'
#' Fits the joint linear mixed model of [modelLayout()] to the measurements of
#' seroconverters, persons whose infection time is known, with
#' [nlme::lme()]: the two markers are stacked, every layout term has a CD4 and
#' a viral-load coefficient, the random effects `cd4Intercept`, `cd4DTime`
#' (on CD4 rows) and `vlIntercept`, `vlDTime`, `vlLogDTime` (on viral-load
#' rows) have an unstructured covariance ([nlme::pdSymm()]) and each marker
#' has its own residual variance ([nlme::varIdent()]). The fit is by REML.
#'
#' The terms are built as [simulateCohort()] builds them, at shift 0: `DTime`
#' is `time`, the spline terms are those of the age and calendar time at
#' infection (`age - time` and `calendar - time`, which must agree across a
#' person's rows within 0.01 years).
#'
#' Uneven data are handled, each with a message of class
#' `"tarnwick_fit_message"`:
#' * a covariate with a single level has no dummy terms (they are dropped);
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
#' give them), are left out of the fit with a warning of class
#' `"tarnwick_censored_warning"` that counts them (a person left without
#' measurements goes too): the fit does not model censored values. Leaving
#' them out keeps the fit of the other values right but loses the low ones,
#' so the fitted viral loads run high and their spread narrow; the estimates
#' of infection times with such a model then carry that bias. A censored CD4
#' value is a problem. `tools/fit-censored.R` measures the cost.
#'
#' Fixed effects that remain collinear stop the fit with an error naming them.
#' A fit that does not converge stops with an error of class
#' `"tarnwick_fit_error"` that quotes the optimiser's message; a model is never
#' returned from a fit that did not converge.
#'
#' The optimisation starts from one quick `lme` per marker (its random-effects
#' covariance and residual variance), with the cross-marker covariances from
#' the correlation of the two fits' predicted random effects; the
#' random-effects columns are scaled so that the starting relative
#' covariance has a unit diagonal.
#'
#' @param measurements a data frame with one row per measurement: `id`,
#'   `marker` (`"VL"` or `"CD4"`), `value` (model scale), `time` (years since
#'   infection, not negative), `age` and `calendar` (years since 2000) at the
#'   measurement, and optionally `censored` (see Details).
#' @param persons the table of persons, one row per person: `id`, `gender`,
#'   `region`, `trans`.
#' @param prior the prior of the model: the result of [fitPrior()], a list
#'   with `priorCoef`, `priorShape` and `priorOffset`, or a model object whose
#'   prior is taken.
#' @param levels a list with any of `gender`, `region` and `trans`: the levels
#'   of that covariate, the reference first. Levels of the data not listed
#'   follow in sorted order, so a single name sets the reference. Covariates
#'   not listed take their factor levels, or their sorted values.
#' @param minPersons the least number of persons inside a spline piece for
#'   its coefficients to be estimated.
#' @param control a list of settings for [nlme::lmeControl()], which replace
#'   the package's defaults; `returnObject` is always `FALSE`. The defaults
#'   start the optimiser ([stats::nlminb()]) at the starting values without
#'   EM steps (`niterEM = 0`, `msMaxIter = 200`, `msMaxEval = 1000`) and stop
#'   it once the predicted relative change of the REML criterion is below
#'   `rel.tol = 1e-7` (of a criterion of about 6 per measurement): far below
#'   the sampling error, and much quicker on the flat ridge that a weakly
#'   identified `vlLogDTime` variance makes. On that ridge the default step of
#'   the numerical Hessian behind the approximate covariance of the variance
#'   parameters is lost in rounding, so `.relStep = 1e-4`.
#' @param x,object a fitted model.
#' @param ... ignored.
#' @return A `"tarnwick_fit"` object, which is also a `"tarnwick_model"` (see
#'   [tarnwickModel()]), with the element `ranges` (the ranges of `age`,
#'   `calendar` and `time` of the seroconverters' measurements, the data the
#'   model describes; see [buildCohort()]) and the element `fit`: a list of `cd4` and `vl`
#'   (data frames of `term`, `estimate`, `se` and `fixed`, `TRUE` for
#'   coefficients fixed at 0), `fixedAtZero` (the reasons, named by term),
#'   `logLik`, `persons`, `rows` (by marker), `oneMarker` (persons by the
#'   marker they have), `lme` (the [nlme::lme()] fit, whose
#'   [nlme::intervals()] give confidence intervals of the variance
#'   parameters) and `reScale`, the factors by which its random-effects
#'   columns were multiplied (its random-effect SDs are the model's divided
#'   by them; the correlations are the model's). `summary()` returns the
#'   coefficient tables with z-scores (estimate / se).
#' @seealso [fitPrior()] for the prior, [crossValidate()] for the accuracy of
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
fitModel <- function(measurements, persons, prior, levels = list(), minPersons = 10,
                     control = list()) {
  prior <- priorParts(prior)
  minPersons <- checkNumber(minPersons, "minPersons", function(v) v >= 1, "a number of at least 1")
  if (!is.list(control)) inputError("`control` must be a list of settings for nlme::lmeControl()")
  sero <- seroconverterTable(measurements, persons)
  levels <- dataLevels(sero$persons, levels)
  prior <- priorOnLevels(prior, levels)
  layout <- modelLayout(levels)
  design <- seroDesign(sero, levels, layout)
  fixedAtZero <- unestimablePieces(design, sero, minPersons)
  reportOneMarker(sero)
  fit <- stackedFit(design, sero, fixedAtZero, control)
  model <- tarnwickModel(cd4Coef = fit$coef$cd4, vlCoef = fit$coef$vl, reCov = fit$reCov,
                         residVar = fit$residVar, priorCoef = prior$priorCoef,
                         priorShape = prior$priorShape, priorOffset = prior$priorOffset,
                         levels = levels)
  byMarker <- table(factor(sero$measurements$marker, markers))
  model$fit <- list(cd4 = fit$table$cd4, vl = fit$table$vl, fixedAtZero = fixedAtZero,
                    logLik = fit$logLik, persons = nrow(sero$persons),
                    rows = c(VL = byMarker[["VL"]], CD4 = byMarker[["CD4"]]),
                    oneMarker = oneMarkerCounts(sero), reScale = fit$reScale,
                    lme = fit$lme)
  model$ranges <- dataRanges(sero$measurements)
  class(model) <- c("tarnwick_fit", class(model))
  model
}

fitDefaults <- list(msMaxIter = 200, msMaxEval = 1000, niterEM = 0, rel.tol = 1e-7,
                    .relStep = 1e-4)

stackedFit <- function(design, sero, fixedAtZero, control) {
  meas <- sero$measurements
  keep <- lapply(design, function(d) setdiff(colnames(d$x), names(fixedAtZero)))
  checkEstimable(design$cd4$x[, keep$cd4, drop = FALSE], "CD4")
  checkEstimable(design$vl$x[, keep$vl, drop = FALSE], "viral-load")
  n <- nrow(meas)
  fixedNames <- c(paste0("c", seq_along(keep$cd4)), paste0("v", seq_along(keep$vl)))
  x <- matrix(0, n, length(fixedNames), dimnames = list(NULL, fixedNames))
  x[design$cd4$rows, seq_along(keep$cd4)] <- design$cd4$x[, keep$cd4]
  x[design$vl$rows, length(keep$cd4) + seq_along(keep$vl)] <- design$vl$x[, keep$vl]
  z <- matrix(0, n, 5, dimnames = list(NULL, reNames))
  z[design$cd4$rows, "cd4Intercept"] <- 1
  z[design$cd4$rows, "cd4DTime"] <- design$cd4$x[, "DTime"]
  z[design$vl$rows, "vlIntercept"] <- 1
  z[design$vl$rows, "vlDTime"] <- design$vl$x[, "DTime"]
  z[design$vl$rows, "vlLogDTime"] <- design$vl$x[, "LogDTime"]
  start <- startValues(design, keep, sero, z)
  # Each random-effects column is scaled so that the relative covariance
  # starts with a unit diagonal: the same model, a better conditioned search.
  scale <- sqrt(diag(start$reCov) / start$residVar[["vl"]])
  z <- sweep(z, 2, scale, `*`)
  data <- data.frame(value = meas$value, id = factor(sero$person),
                     marker = factor(meas$marker, markers), x, z)
  random <- list(id = nlme::pdSymm(stats::cov2cor(start$reCov),
                                   form = stats::reformulate(reNames, intercept = FALSE)))
  weights <- nlme::varIdent(value = c(CD4 = sqrt(start$residVar[["cd4"]] / start$residVar[["vl"]])),
                            form = ~ 1 | marker)
  settings <- do.call(nlme::lmeControl,
                      utils::modifyList(utils::modifyList(fitDefaults, control),
                                        list(returnObject = FALSE)))
  fit <- tryCatch(
    nlme::lme(stats::reformulate(fixedNames, "value", intercept = FALSE), data = data,
              random = random, weights = weights, method = "REML", control = settings),
    error = function(e) fitError("the mixed-model fit did not converge: ", conditionMessage(e)))
  sigma2 <- fit$sigma^2
  ratio <- stats::coef(fit$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
  reCov <- nlme::pdMatrix(fit$modelStruct$reStruct[[1]]) * sigma2 * tcrossprod(scale)
  dimnames(reCov) <- list(reNames, reNames)
  est <- nlme::fixef(fit)
  se <- sqrt(diag(fit$varFix))
  coefTable <- function(terms, kept, prefix) {
    at <- match(kept, terms)
    e <- rep(0, length(terms))
    s <- rep(NA_real_, length(terms))
    e[at] <- est[paste0(prefix, seq_along(kept))]
    s[at] <- se[paste0(prefix, seq_along(kept))]
    data.frame(term = terms, estimate = e, se = s, fixed = !seq_along(terms) %in% at)
  }
  table <- list(cd4 = coefTable(colnames(design$cd4$x), keep$cd4, "c"),
                vl = coefTable(colnames(design$vl$x), keep$vl, "v"))
  list(coef = lapply(table, function(t) stats::setNames(t$estimate, t$term)), table = table,
       reCov = reCov,
       residVar = c(cd4 = sigma2 * ratio[["CD4"]]^2, vl = sigma2 * ratio[["VL"]]^2),
       logLik = as.numeric(stats::logLik(fit)), reScale = scale, lme = fit)
}

# Starting values from one lme per marker (few variance parameters, and no
# variance function, so quick); the cross-marker covariances from the
# correlation of the two fits' predicted random effects.
startValues <- function(design, keep, sero, z) {
  reCols <- list(cd4 = c("cd4Intercept", "cd4DTime"),
                 vl = c("vlIntercept", "vlDTime", "vlLogDTime"))
  y <- sero$measurements$value
  persons <- nrow(sero$persons)
  b <- matrix(NA_real_, persons, 5, dimnames = list(NULL, reNames))
  reCov <- matrix(0, 5, 5, dimnames = list(reNames, reNames))
  residVar <- c(cd4 = NA_real_, vl = NA_real_)
  for (m in c("cd4", "vl")) {
    rows <- design[[m]]$rows
    x <- design[[m]]$x[, keep[[m]], drop = FALSE]
    colnames(x) <- paste0("x", seq_along(keep[[m]]))
    cols <- reCols[[m]]
    data <- data.frame(value = y[rows], id = factor(sero$person[rows]), x, z[rows, cols])
    # only a start: a fit stopped at its iteration limit still serves
    fit <- suppressWarnings(nlme::lme(
      stats::reformulate(colnames(x), "value", intercept = FALSE), data = data,
      random = list(id = nlme::pdSymm(stats::reformulate(cols, intercept = FALSE))),
      method = "REML", control = nlme::lmeControl(returnObject = TRUE, rel.tol = 1e-5)))
    reCov[cols, cols] <- nlme::pdMatrix(fit$modelStruct$reStruct[[1]]) * fit$sigma^2
    residVar[[m]] <- fit$sigma^2
    blup <- nlme::ranef(fit)
    b[as.integer(rownames(blup)), cols] <- as.matrix(blup)
  }
  sd <- sqrt(diag(reCov))
  cross <- stats::cor(b[, reCols$cd4], b[, reCols$vl], use = "complete.obs")
  reCov[reCols$cd4, reCols$vl] <- cross * outer(sd[reCols$cd4], sd[reCols$vl])
  reCov[reCols$vl, reCols$cd4] <- t(reCov[reCols$cd4, reCols$vl])
  e <- eigen(stats::cov2cor(reCov), symmetric = TRUE)
  corr <- e$vectors %*% diag(pmax(e$values, 0.05)) %*% t(e$vectors)
  reCov <- stats::cov2cor(corr) * outer(sd, sd)
  dimnames(reCov) <- list(reNames, reNames)
  list(reCov = reCov, residVar = residVar)
}
