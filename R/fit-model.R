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
#' give them, the value holding the limit), contribute the probability of a
#' value below the limit given the person's other values. A seroconverter
#' whose infection time is known only within a window has it in the columns
#' `infectionLower` and `infectionUpper` of `covariates` (Dates, or calendar
#' years since 2000; `NA` for a point time): the likelihood is averaged over
#' the window with a flat density, and that person's `time` is recomputed
#' from `calendar`. With censored values or windows the fit is by maximum
#' likelihood (a message says so). A censored CD4 value is a problem.
#'
#' `engine = "nlme"` fits the same model with [nlme::lme()] instead, as
#' before: it leaves censored values out, with a warning of class
#' `"tarnwick_censored_warning"` that counts them (a person left without
#' measurements goes too), so that the fitted viral loads run high, and it
#' takes no windows.
#'
#' Fixed effects that remain collinear stop the fit with an error naming them.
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
#' gradient also give the covariance of the variance parameters. With nlme,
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
#' @param covariates a data frame with one row per person: `id`, `gender`,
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
#' @param control a list of settings of the optimiser: of [stats::nlminb()]
#'   for the package's engine (defaults `eval.max = 2000`, `iter.max = 1000`,
#'   `rel.tol = 1e-12`, `x.tol = 1e-10`), of [nlme::lmeControl()] for nlme,
#'   which replace the package's defaults there; `returnObject` is always
#'   `FALSE`. nlme's defaults start the optimiser at the starting values
#'   without EM steps (`niterEM = 0`, `msMaxIter = 200`, `msMaxEval = 1000`)
#'   and stop it once the predicted relative change of the REML criterion is
#'   below `rel.tol = 1e-7`; the numerical Hessian behind the approximate
#'   covariance of the variance parameters uses `.relStep = 1e-4`.
#' @param method `"REML"` (the default) or `"ML"`.
#' @param engine `"tarnwick"` (the package's likelihood) or `"nlme"`.
#' @param x,object a fitted model.
#' @param ... ignored.
#' @return A `"tarnwick_fit"` object, which is also a `"tarnwick_model"` (see
#'   [tarnwickModel()]), with the element `fit`: a list of `cd4` and `vl`
#'   (data frames of `term`, `estimate`, `se` and `fixed`, `TRUE` for
#'   coefficients fixed at 0), `fixedAtZero` (the reasons, named by term),
#'   `logLik`, `persons`, `rows` (by marker), `oneMarker` (persons by the
#'   marker they have), `engine`, `method`, `vcov` (the covariance of the
#'   estimated fixed effects, CD4 then viral-load terms), `variance` (the
#'   estimates of the variance parameters, the lower Cholesky factor of the
#'   random-effects covariance column by column with its diagonal on the log
#'   scale and the two log residual variances, and their covariance `vcov`;
#'   package engine only), and with nlme `lme` (the [nlme::lme()] fit) and
#'   `reScale`, the factors by which its random-effects columns were
#'   multiplied (its random-effect SDs are the model's divided by them).
#'   `summary()` returns the coefficient tables with z-scores (estimate / se).
#' @seealso [fitPrior()] for the prior, [crossValidate()] for the accuracy of
#'   the estimates made with the fitted model.
#' @examples
#' \donttest{
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 300)
#' fitted <- fitModel(sero$measurements, sero$covariates, prior = exampleModel(),
#'                    levels = list(region = "west", trans = "sexual"))
#' fitted
#' summary(fitted)$vl[1:3, ]
#' }
#' @export
fitModel <- function(measurements, covariates, prior, levels = list(), minPersons = 10,
                     control = list(), method = c("REML", "ML"), engine = c("tarnwick", "nlme")) {
  prior <- priorParts(prior)
  minPersons <- checkNumber(minPersons, "minPersons", function(v) v >= 1, "a number of at least 1")
  method <- match.arg(method)
  engine <- match.arg(engine)
  if (!is.list(control)) inputError("`control` must be a list of settings for the optimiser")
  windows <- infectionWindows(measurements, covariates)
  if (engine == "nlme" && any(windows$width > 0)) {
    inputError("infection windows need engine = \"tarnwick\"")
  }
  sero <- seroconverterTable(windows$measurements, covariates, leaveOutCensored = engine == "nlme")
  levels <- dataLevels(sero$covariates, levels)
  prior <- priorOnLevels(prior, levels)
  layout <- modelLayout(levels)
  design <- seroDesign(sero, levels, layout)
  fixedAtZero <- unestimablePieces(design, sero, minPersons)
  reportOneMarker(sero)
  fit <- if (engine == "nlme") {
    stackedFit(design, sero, fixedAtZero, control, method)
  } else {
    width <- windows$width[match(as.character(sero$covariates$id), as.character(covariates$id))]
    likelihoodFit(design, sero, fixedAtZero, levels, width, method, control)
  }
  model <- tarnwickModel(cd4Coef = fit$coef$cd4, vlCoef = fit$coef$vl, reCov = fit$reCov,
                         residVar = fit$residVar, priorCoef = prior$priorCoef,
                         priorShape = prior$priorShape, priorOffset = prior$priorOffset,
                         levels = levels)
  byMarker <- table(factor(sero$measurements$marker, markers))
  model$fit <- list(cd4 = fit$table$cd4, vl = fit$table$vl, fixedAtZero = fixedAtZero,
                    logLik = fit$logLik, persons = nrow(sero$covariates),
                    rows = c(VL = byMarker[["VL"]], CD4 = byMarker[["CD4"]]),
                    oneMarker = oneMarkerCounts(sero), reScale = fit$reScale,
                    lme = fit$lme, engine = engine, method = fit$method, vcov = fit$vcov,
                    variance = fit$variance)
  class(model) <- c("tarnwick_fit", class(model))
  model
}

# The prior of a model, of fitPrior() or of a list given by hand.
priorParts <- function(prior) {
  parts <- c("priorCoef", "priorShape", "priorOffset")
  if (missing(prior) || !is.list(prior) || !all(parts %in% names(prior))) {
    inputError("`prior` must be the result of fitPrior(), a model, or a list with ",
               quoteAll(parts))
  }
  unclass(prior)[parts]
}

# The prior checked against the levels in use: a dummy term of a level the
# data lack, or of the reference level, is named with those levels.
priorOnLevels <- function(prior, levels) {
  terms <- c("(Intercept)", "Age", "Calendar", unlist(dummyTerms(levels), use.names = FALSE))
  unknown <- setdiff(names(prior$priorCoef), terms)
  if (is.numeric(prior$priorCoef) && length(unknown) && !anyNA(unknown)) {
    inputError("the prior term(s) ", quoteAll(unknown), " are not terms of the levels in use (",
               paste(names(levels), vapply(levels, quoteAll, ""), collapse = "; "),
               "; the reference first)")
  }
  checkPriorParts(prior, levels)
}

# The checked tables, rows by person, marker and time, with each person's age
# and calendar time at infection. Faults of the rows stop the fit, all of them
# in one condition, as buildCohort() reports them.
seroconverterTable <- function(measurements, covariates, leaveOutCensored = TRUE) {
  checkCohortTables(measurements, covariates)
  meas <- as.data.frame(measurements, stringsAsFactors = FALSE)
  covariates <- as.data.frame(covariates, stringsAsFactors = FALSE)
  kept <- censoredLeftOut(meas, covariates, leaveOutCensored)
  meas <- kept$measurements
  covariates <- kept$covariates
  key <- as.character(covariates$id)
  of <- as.character(meas$id)
  rows <- rownames(meas)
  twice <- unique(key[duplicated(key)])
  stray <- unique(of[!of %in% key])
  none <- setdiff(key, of)
  marker <- as.character(meas$marker)
  badMarker <- is.na(marker) | !marker %in% markers
  found <- list(
    problemTable(twice, NA, "id", twice, vapply(twice, function(i) {
      paste0("rows ", paste(rownames(covariates)[key == i], collapse = " and "),
             " of `covariates` hold the same person")
    }, "")),
    problemTable(stray, NA, "id", stray, rep("no row in `covariates`", length(stray))),
    problemTable(none, problem = rep("no measurements", length(none))),
    problemTable(of[badMarker], rows[badMarker], "marker", marker[badMarker], sprintf(
      "column \"marker\" has \"%s\" in row %s; markers are \"VL\" and \"CD4\"",
      marker[badMarker], rows[badMarker])))
  for (v in covariateNames) {
    bad <- is.na(covariates[[v]])
    found <- c(found, list(problemTable(key[bad], rownames(covariates)[bad], v, NA,
                                        rep(sprintf("column \"%s\" has a missing value", v),
                                            sum(bad)))))
  }
  for (column in measurementColumns[-1]) {
    bad <- !is.finite(meas[[column]])
    found <- c(found, list(problemTable(of[bad], rows[bad], column, meas[[column]][bad], sprintf(
      "column \"%s\" has a non-finite value in row %s", column, rows[bad]))))
  }
  early <- which(meas$time < 0)
  found <- c(found, list(problemTable(of[early], rows[early], "time", meas$time[early], sprintf(
    "column \"time\" has %s in row %s: a measurement before infection", shown(meas$time[early]),
    rows[early]))))
  stopOnProblems(bindProblems(found))
  meas$marker <- marker
  person <- match(of, key)
  meas <- meas[order(person, match(meas$marker, markers), meas$time), ]
  person <- match(as.character(meas$id), key)
  atInfection <- function(column) {
    v <- meas[[column]] - meas$time
    lo <- as.numeric(tapply(v, person, min))
    hi <- as.numeric(tapply(v, person, max))
    bad <- hi - lo > diagnosisTolerance
    stopOnProblems(problemTable(key[bad], NA, column, NA, sprintf(paste0(
      "columns \"%s\" and \"time\" disagree on the value at infection (%s - time from %s to ",
      "%s): \"%s\" must be the value at each measurement, \"time\" the years since infection"),
      column, column, shown(lo[bad]), shown(hi[bad]), column)))
    as.numeric(tapply(v, person, mean))
  }
  ageInf <- atInfection("age")
  calendarInf <- atInfection("calendar")
  rownames(meas) <- NULL
  list(measurements = meas, covariates = covariates, person = person, ageInf = ageInf,
       calendarInf = calendarInf)
}

# The fit does not model values below a detection limit: viral loads flagged
# in a `censored` column are left out, with a warning that counts them, and so
# are the persons that have no other measurement.
censoredLeftOut <- function(meas, covariates, leaveOut = TRUE) {
  flag <- meas$censored
  unchanged <- list(measurements = meas, covariates = covariates)
  if (is.null(flag)) return(unchanged)
  if (!is.logical(flag)) {
    inputError("column \"censored\" of `measurements` is ", class(flag)[1],
               "; it must be logical (TRUE or FALSE)")
  }
  rows <- rownames(meas)
  of <- as.character(meas$id)
  bad <- is.na(flag)
  cd4 <- !bad & flag & as.character(meas$marker) %in% "CD4"
  stopOnProblems(bindProblems(list(
    problemTable(of[bad], rows[bad], "censored", NA, sprintf(
      "column \"censored\" has NA in row %s; it must be TRUE or FALSE", rows[bad])),
    problemTable(of[cd4], rows[cd4], "censored", TRUE, sprintf(paste0(
      "row %s is a censored CD4 value; only viral loads below a detection limit are taken ",
      "as censored"), rows[cd4])))))
  if (!any(flag) || !leaveOut) return(unchanged)
  kept <- meas[!flag, , drop = FALSE]
  key <- as.character(covariates$id)
  gone <- key %in% of & !key %in% as.character(kept$id)
  censoredWarning(sprintf(paste0(
    "fitModel: %s below the detection limit (of %s) left out: the fit does not model ",
    "censored values, so the fitted viral loads run high%s"), plural(sum(flag), "viral load"),
    plural(length(unique(of[flag])), "person"),
    if (any(gone)) sprintf("; %s without other measurements left out", plural(sum(gone), "person"))
    else ""))
  list(measurements = kept, covariates = covariates[!gone, , drop = FALSE])
}

dataLevels <- function(covariates, given) {
  if (!is.list(given) || length(setdiff(names(given), covariateNames)) ||
      (length(given) && is.null(names(given)))) {
    inputError("`levels` must be a list with elements among \"gender\", \"region\" and \"trans\"")
  }
  lapply(stats::setNames(nm = covariateNames), function(v) {
    x <- covariates[[v]]
    values <- if (is.factor(x)) levels(droplevels(x)) else sort(unique(as.character(x)))
    l <- given[[v]]
    if (!is.null(l)) {
      if (!is.character(l) || anyNA(l) || anyDuplicated(l)) {
        inputError("`levels$", v, "` must hold distinct level names")
      }
      unknown <- setdiff(l, values)
      if (length(unknown)) {
        inputError("`levels$", v, "` has level(s) ", quoteAll(unknown), " that no person has")
      }
      values <- c(l, setdiff(values, l))
    }
    if (length(values) == 1) {
      fitNote("covariate \"", v, "\" has the single level \"", values, "\": its terms are dropped")
    }
    values
  })
}

# Both markers' fixed-effects designs at shift 0, and the random-effects columns.
seroDesign <- function(sero, levels, layout) {
  meas <- sero$measurements
  dummyNames <- unlist(dummyTerms(levels), use.names = FALSE)
  dummies <- vapply(dummyNames, function(term) {
    v <- covariateNames[startsWith(term, covariateNames)][1]
    as.numeric(paste0(v, as.character(sero$covariates[[v]])) == term)
  }, numeric(nrow(sero$covariates)))
  dummies <- matrix(dummies, nrow(sero$covariates), length(dummyNames),
                    dimnames = list(NULL, dummyNames))
  build <- function(marker, terms) {
    rows <- which(meas$marker == marker)
    x <- matrix(0, length(rows), length(terms), dimnames = list(NULL, terms))
    for (at in split(seq_along(rows), sero$person[rows])) {
      i <- sero$person[rows[at[1]]]
      x[at, ] <- termDesign(terms, meas$time[rows[at]], sero$ageInf[i], sero$calendarInf[i],
                            stats::setNames(dummies[i, ], dummyNames), 0)
    }
    list(rows = rows, x = x)
  }
  list(cd4 = build("CD4", layout$cd4$terms), vl = build("VL", layout$vl$terms))
}

# Spline pieces with too few persons inside the range of their values, with
# their interactions: fixed at 0, each with its reason.
unestimablePieces <- function(design, sero, minPersons) {
  pieces <- c(paste0("Age", 1:4), paste0("Calendar", 1:3))
  values <- matrix(NA_real_, nrow(sero$covariates), length(pieces))
  for (d in design) values[sero$person[d$rows], ] <- d$x[, pieces, drop = FALSE]
  reasons <- character()
  for (j in seq_along(pieces)) {
    v <- values[, j]
    eps <- 1e-8 * max(1, abs(v))
    inside <- sum(v > min(v) + eps & v < max(v) - eps)
    if (inside >= minPersons) next
    terms <- c(pieces[j], paste0(c("DTime:", "LogDTime:"), pieces[j]))
    terms <- terms[terms %in% union(colnames(design$cd4$x), colnames(design$vl$x))]
    why <- sprintf("%d person(s) inside the spline piece %s, fewer than %s", inside, pieces[j],
                   format(minPersons))
    fitNote(why, ": its terms ", quoteAll(terms), " are fixed at 0")
    reasons[terms] <- why
  }
  reasons
}

oneMarkerCounts <- function(sero) {
  has <- table(factor(sero$person, seq_len(nrow(sero$covariates))),
               factor(sero$measurements$marker, markers)) > 0
  c(VL = sum(has[, "VL"] & !has[, "CD4"]), CD4 = sum(has[, "CD4"] & !has[, "VL"]))
}

reportOneMarker <- function(sero) {
  n <- oneMarkerCounts(sero)
  if (sum(n)) {
    fitNote(sum(n), " person(s) have measurements of one marker only (", n[["VL"]], " VL only, ",
            n[["CD4"]], " CD4 only): they inform that marker's terms and random effects")
  }
}

# Collinear columns of one marker's design, by pivoted QR.
checkEstimable <- function(x, marker) {
  q <- qr(x)
  if (q$rank < ncol(x)) {
    aliased <- colnames(x)[q$pivot[(q$rank + 1):ncol(x)]]
    inputError("the ", marker, " terms ", quoteAll(aliased),
               " are collinear with the other terms: the fixed effects cannot all be estimated")
  }
}

fitDefaults <- list(msMaxIter = 200, msMaxEval = 1000, niterEM = 0, rel.tol = 1e-7,
                    .relStep = 1e-4)

stackedFit <- function(design, sero, fixedAtZero, control, method = "REML") {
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
              random = random, weights = weights, method = method, control = settings),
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
       logLik = as.numeric(stats::logLik(fit)), reScale = scale, lme = fit,
       vcov = fit$varFix, method = method)
}

# Starting values from one lme per marker (few variance parameters, and no
# variance function, so quick); the cross-marker covariances from the
# correlation of the two fits' predicted random effects.
startValues <- function(design, keep, sero, z) {
  reCols <- list(cd4 = c("cd4Intercept", "cd4DTime"),
                 vl = c("vlIntercept", "vlDTime", "vlLogDTime"))
  y <- sero$measurements$value
  persons <- nrow(sero$covariates)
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

#' @rdname fitModel
#' @export
print.tarnwick_fit <- function(x, ...) {
  NextMethod()
  f <- x$fit
  cat(sprintf("  fitted on %d seroconverters (%d VL and %d CD4 rows) by %s: log-likelihood %.2f\n",
              f$persons, f$rows[["VL"]], f$rows[["CD4"]], f$method, f$logLik))
  if (length(f$fixedAtZero)) {
    cat("  fixed at 0: ", paste(names(f$fixedAtZero), collapse = ", "), "\n", sep = "")
  }
  if (sum(f$oneMarker)) {
    cat(sprintf("  persons with one marker only: %d VL, %d CD4\n", f$oneMarker[["VL"]],
                f$oneMarker[["CD4"]]))
  }
  invisible(x)
}

#' @rdname fitModel
#' @export
summary.tarnwick_fit <- function(object, ...) {
  z <- function(t) cbind(t, z = t$estimate / t$se)
  structure(list(cd4 = z(object$fit$cd4), vl = z(object$fit$vl), reCov = object$reCov,
                 residVar = object$residVar, model = object),
            class = "summary.tarnwick_fit")
}

#' @rdname fitModel
#' @export
print.summary.tarnwick_fit <- function(x, ...) {
  print(x$model)
  show <- function(t, what) {
    cat("\n", what, " fixed effects (z = estimate / se):\n", sep = "")
    fmt <- function(v, digits) ifelse(is.na(v), "NA", formatC(v, digits = digits, format = "g"))
    print(data.frame(estimate = fmt(t$estimate, 4), se = fmt(t$se, 3),
                     z = ifelse(is.na(t$z), "NA", sprintf("%.2f", t$z)), row.names = t$term))
  }
  show(x$cd4, "CD4")
  show(x$vl, "Viral-load")
  cat("\nRandom-effects covariance:\n")
  print(signif(x$reCov, 4))
  invisible(x)
}
