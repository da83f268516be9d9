# The seroconverter likelihood: its value person by person against dense
# algebra and mvtnorm, the window integral against integrate(), its gradients
# against differences, the agreement of the fit with nlme, recovery with
# censored values and windows (of both markers, and of one), and the faults
# of infection windows.

truth <- exampleModel()

# 40 seroconverters, viral loads below the 20% quantile censored, half with windows
smallCohort <- local({
  set.seed(77)
  plain <- simulateSeroconverters(truth, 40)
  limit <- stats::quantile(plain$measurements$value[plain$measurements$marker == "VL"], 0.2)
  set.seed(77)
  simulateSeroconverters(truth, 40, detectionLimit = limit, windows = 0.5)
})

test_that("the log-likelihood is each person's normal density times the censored probability", {
  point <- smallCohort
  point$persons[c("infectionLower", "infectionUpper")] <- NA_real_
  made <- likelihoodRows(point)
  r <- made$rows
  set.seed(3)
  beta <- startBeta(r) + stats::rnorm(ncol(r$x), sd = 0.01)
  phi <- fullParameters(beta)
  mu <- drop(r$x %*% beta)
  count <- tapply(r$censored, made$sero$person, sum)
  # none censored, one to five, and six (a person's first six viral loads
  # censored): each within 1e-8 of the dense likelihood, from the rule's
  # lowest order (4 along the widest axis) and from 20
  six <- which(tapply(r$cd4 == 0, made$sero$person, sum) >= 6)[1]
  cases <- list(list(person = 1, censor = 0), list(person = which(count == 1)[1], censor = 0),
                list(person = which(count == 2)[1], censor = 0),
                list(person = which(count == 3)[1], censor = 0),
                list(person = which(count == 4)[1], censor = 0),
                list(person = which(count == 5)[1], censor = 0),
                list(person = six, censor = 6))
  for (case in cases) {
    one <- personRows(r, case$person)
    if (case$censor) one <- censorFirst(one, case$censor)
    want <- denseLogLik(one$y, drop(one$x %*% beta), one$z, one$cd4, one$censored == 1)
    for (lowest in c(4L, 20L)) {
      got <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(one, lowest), phi, FALSE)
      expect_lt(abs(!!got - !!want), 1e-8, label = paste(sum(one$censored), "censored, from", lowest))
    }
  }
  # the whole cohort with the default rule: 20 persons with censored values,
  # within 1e-8 per person of mvtnorm's probabilities
  dense <- sum(vapply(seq_len(40), function(i) {
    at <- (r$unitStart[i] + 1):r$unitStart[i + 1]
    denseLogLik(r$y[at], mu[at], r$z[at, , drop = FALSE], r$cd4[at], r$censored[at] == 1)
  }, 0))
  got <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(r), phi, FALSE)
  censoredPersons <- sum(tapply(r$censored, made$sero$person, any))
  expect_lt(abs(got - dense), 1e-8 * censoredPersons)
})

test_that("a window's likelihood is the point likelihood averaged over the window", {
  noLimit <- smallCohort
  noLimit$measurements$censored <- FALSE
  i <- which(!is.na(noLimit$persons$infectionLower))[1]
  # both markers, and each alone with its own random effects and residual
  for (markers in list(c("CD4", "VL"), "CD4", "VL")) {
    one <- list(measurements = noLimit$measurements[noLimit$measurements$id == i &
                                                      noLimit$measurements$marker %in% markers, ],
                persons = noLimit$persons[i, ])
    model <- if (length(markers) == 2) truth else example_of(markers)
    rowsAt <- function(sero) likelihoodRows(sero, all = TRUE, markers = markers)$rows
    made <- rowsAt(one)
    expect_identical(ncol(made$z), nrow(model$reCov))
    phi <- fullParameters(c(model$cd4Coef, model$vlCoef), model)
    windowed <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(made), phi, FALSE)
    # the reference: the point likelihood with infection at each date of the window
    at <- function(date) {
      p <- one
      p$persons[c("infectionLower", "infectionUpper")] <- NA_real_
      p$measurements$time <- p$measurements$calendar - date
      exp(.Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(rowsAt(p)), phi, FALSE))
    }
    lo <- one$persons$infectionLower
    hi <- one$persons$infectionUpper
    ref <- stats::integrate(Vectorize(at), lo, hi, rel.tol = 1e-10)$value / (hi - lo)
    expect_equal(windowed, log(ref), tolerance = 1e-6, label = paste(markers, collapse = " and "))
  }
})

test_that("the analytic gradients agree with differences of the log-likelihood", {
  noLimit <- smallCohort
  noLimit$measurements$censored <- FALSE
  point <- noLimit
  point$persons[c("infectionLower", "infectionUpper")] <- NA_real_
  r <- likelihoodRows(point)$rows
  prepared <- prepareRows(r)
  set.seed(4)
  theta <- c(tarnwick:::factorParameters(truth$reCov / truth$residVar[["vl"]]),
             log(truth$residVar[["cd4"]] / truth$residVar[["vl"]])) + stats::rnorm(16, sd = 0.05)
  for (reml in c(TRUE, FALSE)) {
    f <- function(t) .Call(tarnwick:::`_tarnwick_ProfiledLogLik`, prepared, t, reml, TRUE)
    expect_equal(f(theta)$gradient, numericGradient(function(t) f(t)$logLik, theta),
                 tolerance = 1e-5, label = if (reml) "REML" else "ML")
  }
  beta <- f(theta)$beta
  # one marker: theta is the factor of G over its residual variance, no ratio
  for (marker in c("CD4", "VL")) {
    one <- prepareRows(likelihoodRows(point, markers = marker)$rows)
    model <- example_of(marker)
    t1 <- tarnwick:::factorParameters(model$reCov / model$residVar[[1]]) +
      stats::rnorm(nrow(model$reCov) * (nrow(model$reCov) + 1) / 2, sd = 0.05)
    for (reml in c(TRUE, FALSE)) {
      g <- function(t) .Call(tarnwick:::`_tarnwick_ProfiledLogLik`, one, t, reml, TRUE)
      expect_equal(g(t1)$gradient, numericGradient(function(t) g(t)$logLik, t1),
                   tolerance = 1e-5, label = paste(marker, if (reml) "REML" else "ML"))
    }
    expect_error(g(c(t1, 0)), "theta has the wrong length", fixed = TRUE)
  }
  phi <- fullParameters(beta) + stats::rnorm(length(beta) + 17, sd = 0.01)
  full <- function(rows) {
    prepared <- prepareRows(rows)
    function(par) .Call(tarnwick:::`_tarnwick_FullLogLik`, prepared, par, TRUE)
  }
  # exact without censored values, windows or not
  for (sero in list(point, noLimit)) {
    f <- full(likelihoodRows(sero)$rows)
    expect_equal(attr(f(phi), "gradient"), numericGradient(function(p) c(f(p)), phi),
                 tolerance = 1e-5)
  }
  # a person with one or two censored values: the score against differences
  # of the dense likelihood (mvtnorm's probabilities)
  limited <- smallCohort
  limited$persons[c("infectionLower", "infectionUpper")] <- NA_real_
  r <- likelihoodRows(limited)$rows
  p <- ncol(r$x)
  at1 <- fullParameters(startBeta(r)) + stats::rnorm(p + 17, sd = 0.01)
  count <- tapply(r$censored, rep(seq_along(diff(r$unitStart)), diff(r$unitStart)), sum)
  vlRows <- tapply(r$cd4 == 0, rep(seq_along(diff(r$unitStart)), diff(r$unitStart)), sum)
  # a person with one to five censored values, and one with six (its first
  # six viral loads censored)
  cases <- c(lapply(1:5, function(k) list(person = which(count == k)[1], censor = 0)),
             list(list(person = which(vlRows >= 6)[1], censor = 6)))
  for (case in cases) {
    rows1 <- personRows(r, case$person)
    if (case$censor) rows1 <- censorFirst(rows1, case$censor)
    one <- full(rows1)
    dense <- function(par) {
      l <- tarnwick:::factorFromParameters(par[p + 1:15], 5)
      model <- list(reCov = tcrossprod(l), residVar = c(cd4 = exp(par[[p + 16]]), vl = exp(par[[p + 17]])))
      denseLogLik(rows1$y, drop(rows1$x %*% par[seq_len(p)]), rows1$z, rows1$cd4,
                  rows1$censored == 1, model)
    }
    expect_equal(attr(one(at1), "gradient"), numericGradient(dense, at1), tolerance = 1e-5,
                 label = paste(sum(rows1$censored), "censored"))
  }
  # the whole cohort, censored values and windows: the score against
  # differences of the value
  f <- full(likelihoodRows(smallCohort)$rows)
  g <- attr(f(phi), "gradient")
  expect_equal(g, numericGradient(function(p) c(f(p)), phi), tolerance = 1e-6)
})

test_that("a censored rule held at the orders its search reached is accurate and smooth about them", {
  freeze <- function(prepared, par) .Call(tarnwick:::`_tarnwick_FreezeCensoredRule`, prepared, par)
  full <- function(prepared, par) .Call(tarnwick:::`_tarnwick_FullLogLik`, prepared, par, TRUE)
  r <- likelihoodRows(smallCohort)$rows
  p <- ncol(r$x)
  set.seed(6)
  phi <- fullParameters(startBeta(r)) + stats::rnorm(p + 17, sd = 0.01)
  held <- prepareRows(r)
  at <- freeze(held, phi)
  # held where a search from the lowest order ends: there the value and
  # score of a fresh searching rule, to the last bit, also after points far
  # off (a searching rule starts where its last search ended)
  searching <- full(prepareRows(r), phi)
  expect_identical(at$logLik, c(searching))
  expect_identical(at$gradient, attr(searching, "gradient"))
  full(held, phi + stats::rnorm(length(phi), sd = 0.05))
  expect_identical(full(held, phi), searching)
  # a set-up for each unit with censored values, none for the others
  unit <- rep(seq_along(diff(r$unitStart)), diff(r$unitStart))
  censoredUnits <- as.vector(tapply(r$censored, unit, any))
  expect_identical(!is.na(at$level), censoredUnits)
  expect_identical(!is.na(at$nodes), censoredUnits)
  expect_true(all(at$nodes[censoredUnits] >= 2))
  # persons with one to five censored values and one with six: held at the
  # point, their value within 1e-8 of the dense likelihood and their score
  # within 1e-5 of its central differences, at the point and at the
  # Hessian's largest steps from it (1e-4 of a parameter)
  limited <- smallCohort
  limited$persons[c("infectionLower", "infectionUpper")] <- NA_real_
  r1 <- likelihoodRows(limited)$rows
  count <- tapply(r1$censored, rep(seq_along(diff(r1$unitStart)), diff(r1$unitStart)), sum)
  vlRows <- tapply(r1$cd4 == 0, rep(seq_along(diff(r1$unitStart)), diff(r1$unitStart)), sum)
  cases <- c(lapply(1:5, function(k) list(person = which(count == k)[1], censor = 0)),
             list(list(person = which(vlRows >= 6)[1], censor = 6)))
  at1 <- fullParameters(startBeta(r1)) + stats::rnorm(p + 17, sd = 0.01)
  moves <- list(numeric(p + 17), 1e-4 * pmax(1, abs(at1)) * sign(stats::rnorm(p + 17)))
  for (case in cases) {
    one <- personRows(r1, case$person)
    if (case$censor) one <- censorFirst(one, case$censor)
    dense <- function(par) {
      l <- tarnwick:::factorFromParameters(par[p + 1:15], 5)
      model <- list(reCov = tcrossprod(l), residVar = c(cd4 = exp(par[[p + 16]]), vl = exp(par[[p + 17]])))
      denseLogLik(one$y, drop(one$x %*% par[seq_len(p)]), one$z, one$cd4, one$censored == 1, model)
    }
    rule <- prepareRows(one)
    freeze(rule, at1)
    for (move in moves) {
      got <- full(rule, at1 + move)
      label <- paste(sum(one$censored), "censored, moved", max(abs(move)) > 0)
      expect_lt(abs(c(got) - dense(at1 + move)), 1e-8, label = label)
      expect_equal(attr(got, "gradient"), numericGradient(dense, at1 + move), tolerance = 1e-5,
                   label = label)
    }
  }
  # the score about the point lies on a quadratic within 1e-8 along each
  # parameter (7 points 1e-6 of it apart), as differences at 1e-5 need: also
  # where a variance is near 0 (its factor's last log diagonal at -11), whose
  # score taken through the inverse factor was off by 4e-6
  for (lastLog in c(-3, -11)) {
    near <- replace(phi, p + 15, lastLog)
    freeze(held, near)
    off <- vapply(seq_along(near), function(j) {
      steps <- (-3:3) * 1e-6 * max(1, abs(near[j]))
      scores <- vapply(steps, function(h) attr(full(held, replace(near, j, near[j] + h)), "gradient"),
                       numeric(length(near)))
      max(abs(apply(scores, 1, function(g) stats::residuals(stats::lm(g ~ stats::poly(steps, 2))))))
    }, 0)
    expect_lt(max(off), 1e-8, label = paste("largest gap from a quadratic, last log diagonal", lastLog))
  }
  # the routines' faults, as FullLogLik's
  expect_cpp_error(freeze(NULL, phi), "not prepared seroconverter rows (prepare them again after a restart)",
                   "std::invalid_argument")
  expect_cpp_error(freeze(held, phi[-1]), "phi has the wrong length", "std::invalid_argument")
  expect_cpp_error(.Call(tarnwick:::`_tarnwick_ThawCensoredRule`, NULL),
                   "not prepared seroconverter rows (prepare them again after a restart)",
                   "std::invalid_argument")
})

test_that("the censored fit's search stops where its value no longer gains", {
  control <- list(eval.max = 2000, iter.max = 1000, rel.tol = 1e-9, x.tol = 1e-10)
  weights <- c(1, 4, 9)
  cases <- list(
    # the gradient of the value: nlminb converges at its maximum, (1, 2, 3)
    list(f = function(x) structure(-sum(weights * (x - 1:3)^2), gradient = -2 * weights * (x - 1:3)),
         par = 1:3, converged = TRUE),
    # a gradient that promises a gain the flat value never gives: ten
    # evaluations after the first, and the start returned
    list(f = function(x) structure(-1, gradient = c(1, 1, 1)), par = c(0, 0, 0),
         converged = FALSE, evaluations = 11))
  for (case in cases) {
    s <- tarnwick:::patientSearch(c(0, 0, 0), diag(2 * weights), case$f, control)
    expect_equal(s$par, case$par, tolerance = 1e-6)
    expect_identical(s$converged, case$converged)
    expect_equal(s$value, c(case$f(case$par)), tolerance = 1e-9)
    expect_equal(s$start, c(case$f(c(0, 0, 0))))
    if (!is.null(case$evaluations)) expect_identical(s$evaluations, case$evaluations)
  }
})

test_that("the final Hessian counts as usable only when negative definite", {
  # a variance near 0 can leave forward differences flat or positive in its
  # direction: the fit then takes central ones
  cases <- list(list(m = -diag(2), definite = TRUE),
                list(m = matrix(c(-2, 1, 1, -2), 2), definite = TRUE),
                list(m = diag(c(-1, 0)), definite = FALSE),
                list(m = diag(c(-1, 1e-9)), definite = FALSE),
                list(m = matrix(c(-1, 2, 2, -1), 2), definite = FALSE))
  for (case in cases) {
    expect_identical(tarnwick:::negativeDefinite(case$m), case$definite,
                     label = paste(case$m, collapse = " "))
  }
})

test_that("on point, uncensored data the fit reaches nlme's optimum, by REML and by ML", {
  skip_unless_slow()
  # both markers, CD4 only and viral loads only (on some viral-load sets nlme's
  # nlminb stops with "false convergence" by ML, on the flat vlLogDTime
  # variance: seed 14 is one where it reaches its optimum)
  cases <- list(list(model = truth, seed = 20240617), list(model = example_of("CD4"), seed = 11),
                list(model = example_of("VL"), seed = 14))
  for (case in cases) {
    set.seed(case$seed)
    sero <- simulateSeroconverters(case$model, 300)
    for (method in c("REML", "ML")) {
      label <- paste(case$model$markers, method)
      fit <- function(engine, control = list()) {
        suppressMessages(fitModel(sero$measurements, sero$persons, prior = case$model,
                                  levels = case$model$levels, method = method, engine = engine,
                                  control = control))
      }
      ours <- fit("tarnwick")
      expect_identical(ours$fit$engine, "tarnwick")
      # nlme driven to its optimum: its nlminb, then its BFGS from there
      ref <- nlmeOptimum(fit("nlme", list(rel.tol = 1e-10, msMaxIter = 1000, msMaxEval = 5000)))
      expect_lt(abs(ours$fit$logLik - ref$logLik), 1e-4, label = label)
      a <- rbind(ours$fit$cd4, ours$fit$vl)
      b <- ref$table
      kept <- !b$fixed
      expect_lt(max(abs(a$estimate - b$estimate)[kept] / b$se[kept]), 1e-3, label = label)
      expect_gt(ours$fit$logLik, ref$logLik - 1e-6)
      expect_equal(a$se, b$se, tolerance = 1e-3, label = label)
      expect_equal(ours$reCov, ref$reCov, tolerance = 1e-3, label = label)
      expect_equal(ours$residVar, ref$residVar, tolerance = 1e-3, label = label)
      expect_identical(ours$fit$method, method)
    }
  }
})

test_that("with other covariates, or none, the fit reaches nlme's optimum", {
  skip_unless_slow()
  set.seed(5)
  sero <- simulateSeroconverters(truth, 150)
  flat <- list(priorCoef = c(`(Intercept)` = -2), priorShape = 1.2, priorOffset = 0)
  for (covariates in list("gender", character())) {
    fit <- function(engine, control = list()) {
      suppressMessages(fitModel(sero$measurements, sero$persons, prior = flat,
                                covariates = covariates, engine = engine, control = control))
    }
    ours <- fit("tarnwick")
    ref <- fit("nlme", list(rel.tol = 1e-10, msMaxIter = 1000, msMaxEval = 5000))
    expect_identical(names(ours$cd4Coef), modelLayout(ours$levels)$cd4$terms)
    expect_identical(names(ours$vlCoef), names(ref$vlCoef))
    expect_lt(abs(ours$fit$logLik - ref$fit$logLik), 1e-4)
    expect_equal(ours$reCov, ref$reCov, tolerance = 1e-3)
  }
})

test_that("with 15% censored viral loads and windows the fit recovers the model", {
  skip_unless_slow()
  set.seed(20240618)
  plain <- simulateSeroconverters(truth, 500)
  limit <- stats::quantile(plain$measurements$value[plain$measurements$marker == "VL"], 0.15)
  set.seed(20240618)
  sero <- simulateSeroconverters(truth, 500, detectionLimit = limit, windows = 0.5)
  made <- with_fit_messages(
    fitModel(sero$measurements, sero$persons, prior = truth, levels = truth$levels))
  fit <- made$value
  msgs <- made$messages
  expect_true("censored viral loads or infection windows: the fit is by maximum likelihood\n" %in% msgs)
  est <- rbind(fit$fit$cd4, fit$fit$vl)
  kept <- !est$fixed
  z <- ((est$estimate - c(truth$cd4Coef, truth$vlCoef)) / est$se)[kept]
  # 49 z-scores of a correct fit: their SD within 0.8-1.25 (the 99.9% range
  # of the SD of 49 independent normals is 0.63-1.40)
  expect_true(stats::sd(z) >= 0.8 && stats::sd(z) <= 1.25, label = sprintf("SD of z %.3f", stats::sd(z)))
  # the search ends at the optimum: the score there, in the metric of the
  # estimates' covariance (fixed effects, variance parameters), within 0.01 SE
  g <- fit$fit$score
  expect_length(g, sum(kept) + length(fit$fit$variance$estimate))
  fixedG <- g[seq_len(sum(kept))]
  varG <- g[-seq_len(sum(kept))]
  expect_lt(sqrt(sum(fixedG * (fit$fit$vcov[kept, kept] %*% fixedG))), 0.01)
  expect_lt(sqrt(sum(varG * (fit$fit$variance$vcov %*% varG))), 0.01)
  # the 17 covariance and residual parameters inside their 99.9% Wald intervals
  zv <- varianceZ(fit)
  expect_true(all(abs(zv) < stats::qnorm(0.9995)),
              label = paste(sprintf("%s %.2f", names(zv), zv), collapse = ", "))
  # the mean viral load over the viral-load rows, where values are censored:
  # the fitted against the true, in SEs of the fitted (99.9% band)
  rows <- likelihoodRows(sero, all = TRUE)$rows
  vlTerms <- length(fit$fit$cd4$term) + seq_along(fit$fit$vl$term)
  kept <- !fit$fit$vl$fixed
  xv <- colMeans(rows$x[rows$cd4 == 0, vlTerms, drop = FALSE])[kept]
  gap <- sum(xv * (fit$vlCoef - truth$vlCoef)[kept])
  at <- vlTerms[kept]  # vcov holds the terms fixed at 0 too
  se <- sqrt(drop(t(xv) %*% fit$fit$vcov[at, at] %*% xv))
  expect_lt(abs(gap) / se, stats::qnorm(0.9995))
  # intervals of every parameter, the variance parameters' from the same Hessian
  expect_false(anyNA(confint(fit)))
})

test_that("with few censored values and windows the Hessian is negative definite and the SEs those of the value", {
  skip_unless_slow()
  # 300 persons, 5% of viral loads censored, half in windows, a variance
  # near 0 (vlLogDTime's): differences of a score whose censored rules
  # changed order between the points, or whose factor's part went through
  # the inverse factor, left the Hessian not negative definite (NaN SEs)
  set.seed(3)
  sero <- simulateSeroconverters(truth, 300, detectionLimit = 2.5, windows = 0.5)
  fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = truth,
                                   levels = truth$levels))
  est <- rbind(fit$fit$cd4, fit$fit$vl)
  kept <- !est$fixed
  expect_true(tarnwick:::negativeDefinite(fit$fit$hessian))
  expect_true(all(is.finite(est$se[kept]) & est$se[kept] > 0))
  ci <- confint(fit)
  expect_false(anyNA(ci))
  # the 95% intervals of the 49 fixed effects: at most 8 miss the truth
  # (the 99.9% point of Binomial(49, 0.05))
  fixed <- ci[seq_len(nrow(est)), , drop = FALSE][kept, ]
  inTruth <- c(truth$cd4Coef, truth$vlCoef)[kept]
  expect_lte(sum(inTruth < fixed[, 1] | inTruth > fixed[, 2]), 8)
  # the reference: the Hessian from central second differences of the
  # likelihood's value (step 1e-3 of each parameter), the rules held at the
  # optimum; the fixed effects' SEs within 1% of its
  made <- likelihoodRows(sero)
  expect_identical(ncol(made$rows$x), sum(kept))
  phi <- c(est$estimate[kept], fit$fit$variance$estimate)
  prepared <- prepareRows(made$rows)
  held <- .Call(tarnwick:::`_tarnwick_FreezeCensoredRule`, prepared, phi)
  expect_equal(held$logLik, fit$fit$logLik, tolerance = 1e-9)
  value <- function(par) c(.Call(tarnwick:::`_tarnwick_FullLogLik`, prepared, par, FALSE))
  n <- length(phi)
  h <- 1e-3 * pmax(1, abs(phi))
  step <- function(i) replace(numeric(n), i, h[i])
  reference <- matrix(0, n, n)
  for (i in seq_len(n)) {
    reference[i, i] <- (value(phi + 2 * step(i)) - 2 * held$logLik + value(phi - 2 * step(i))) / (4 * h[i]^2)
    for (j in seq_len(i - 1)) {
      reference[i, j] <- reference[j, i] <-
        (value(phi + step(i) + step(j)) - value(phi + step(i) - step(j)) -
           value(phi - step(i) + step(j)) + value(phi - step(i) - step(j))) / (4 * h[i] * h[j])
    }
  }
  seOf <- sqrt(diag(solve(-reference)))[seq_len(sum(kept))]
  expect_lt(max(abs(est$se[kept] / seOf - 1)), 0.01)
})

test_that("a viral-load model takes its censored values in, where leaving them out runs high", {
  skip_unless_slow()
  # 400 viral-load seroconverters, the values below the 25% quantile censored
  model <- example_of("VL")
  set.seed(3)
  plain <- simulateSeroconverters(model, 400)
  limit <- stats::quantile(plain$measurements$value, 0.25)
  set.seed(3)
  sero <- simulateSeroconverters(model, 400, detectionLimit = limit)
  made <- with_fit_messages(expect_no_warning(
    fitModel(sero$measurements, sero$persons, prior = model, levels = model$levels)))
  expect_true("censored viral loads or infection windows: the fit is by maximum likelihood\n" %in%
                made$messages)
  meas <- sero$measurements
  uncensored <- meas[!meas$censored, ]
  left <- suppressMessages(fitModel(uncensored, sero$persons[sero$persons$id %in% uncensored$id, ],
                                    prior = model, levels = model$levels, method = "ML"))
  # the mean viral load over the rows, fitted against true, in SEs of the fit
  rows <- likelihoodRows(sero, all = TRUE, markers = "VL")$rows
  xv <- colMeans(rows$x)
  gap <- function(fit) {
    kept <- !fit$fit$vl$fixed
    at <- which(kept)
    c(gap = sum((xv * (fit$vlCoef - model$vlCoef))[kept]),
      se = sqrt(drop(t(xv[at]) %*% fit$fit$vcov[at, at] %*% xv[at])))
  }
  within <- gap(made$value)
  without <- gap(left)
  # taken in: inside the 99.9% band; left out: above it, and farther off
  expect_lt(abs(within[["gap"]]) / within[["se"]], stats::qnorm(0.9995))
  expect_gt(without[["gap"]] / without[["se"]], stats::qnorm(0.9995))
  expect_lt(abs(within[["gap"]]), abs(without[["gap"]]))
})

test_that("a CD4 model takes infection windows into its likelihood", {
  skip_unless_slow()
  model <- example_of("CD4")
  set.seed(21)
  sero <- simulateSeroconverters(model, 300, windows = 0.5)
  made <- with_fit_messages(
    fitModel(sero$measurements, sero$persons, prior = model, levels = model$levels))
  fit <- made$value
  expect_true("censored viral loads or infection windows: the fit is by maximum likelihood\n" %in%
                made$messages)
  expect_identical(fit$fit$engine, "tarnwick")
  # the fixed effects against the truth: the Wald statistic is chi-squared
  t <- fit$fit$cd4[!fit$fit$cd4$fixed, ]
  at <- paste0("CD4:", t$term)
  err <- t$estimate - model$cd4Coef[t$term]
  expect_lt(drop(err %*% solve(fit$fit$vcov[at, at], err)), stats::qchisq(0.999, length(err)))
  # the 3 covariances and the residual variance inside their 99.9% Wald intervals
  zv <- varianceZ(fit, model)
  expect_length(zv, 4)
  expect_true(all(abs(zv) < stats::qnorm(0.9995)),
              label = paste(sprintf("%s %.2f", names(zv), zv), collapse = ", "))
  expect_false(anyNA(confint(fit)))
})

test_that("faulty infection windows stop with their messages before any fit", {
  # person 1 first measured at calendar 11, person 2 at 8.5
  m <- data.frame(id = c(1, 1, 2, 2), marker = c("CD4", "VL", "CD4", "VL"),
                  value = c(20, 4, 21, 4.5), time = c(1, 1, 0.5, 0.5),
                  age = c(31, 31, 40.5, 40.5), calendar = c(11, 11, 8.5, 8.5))
  cv <- data.frame(id = 1:2, gender = "male", region = "west", trans = "sexual")
  hand <- list(priorCoef = c(`(Intercept)` = -2), priorShape = 1.2, priorOffset = 0)
  cases <- list(
    list(lower = c(9, NA), upper = NULL,
         msg = "`persons` needs both columns \"infectionLower\" and \"infectionUpper\", or neither"),
    list(lower = c("9", NA), upper = c("10", NA),
         msg = "column \"infectionLower\" of `persons` must hold Dates or years"),
    list(lower = c(9, 7), upper = c(10, NA),
         msg = "person 2: a window needs both infectionLower and infectionUpper"),
    list(lower = c(10, NA), upper = c(9, NA), msg = "person 1: infectionUpper is before infectionLower"),
    list(lower = c(10, 8), upper = c(11.5, 8.4),
         msg = "person 1: infectionUpper is after the first measurement"),
    list(lower = c(10, 8), upper = c(10.5, 8.4), engine = "nlme",
         msg = "infection windows need engine = \"tarnwick\""))
  for (case in cases) {
    persons <- cv
    persons$infectionLower <- case$lower
    if (!is.null(case$upper)) persons$infectionUpper <- case$upper
    expect_input_error(suppressMessages(fitModel(m, persons, prior = hand,
                                                 engine = if (is.null(case$engine)) "tarnwick" else case$engine)),
                       case$msg)
  }
  # Dates are calendar years since 2000 on the year of 365.25 days; a window
  # person's time counts from the end of the window
  persons <- transform(cv, infectionLower = as.Date(c("2009-01-01", NA)),
                       infectionUpper = as.Date(c("2010-01-01", NA)))
  w <- tarnwick:::infectionWindows(m, persons)
  end <- as.numeric(as.Date("2010-01-01") - as.Date("2000-01-01")) / 365.25
  expect_equal(w$width, c(as.numeric(as.Date("2010-01-01") - as.Date("2009-01-01")) / 365.25, 0))
  expect_equal(w$measurements$time, c(11 - end, 11 - end, 0.5, 0.5))
})

test_that("simulated windows hold the true infection time and leave the cohort as it was", {
  set.seed(8)
  plain <- simulateSeroconverters(truth, 400)
  set.seed(8)
  sero <- simulateSeroconverters(truth, 400, windows = 0.5, windowWidth = 2)
  expect_identical(sero$measurements, plain$measurements)
  expect_identical(sero$persons[names(plain$persons)], plain$persons)
  has <- !is.na(sero$persons$infectionLower)
  # half, less the windows that would close after the first measurement:
  # inside the 99.9% binomial band of 400 halves at most
  expect_lt(sum(has), stats::qbinom(0.9995, 400, 0.5))
  expect_gt(sum(has), stats::qbinom(0.0005, 400, 0.4))
  first <- match(sero$persons$id, sero$measurements$id)
  infection <- (sero$measurements$calendar - sero$measurements$time)[first]
  expect_true(all(sero$persons$infectionLower[has] <= infection[has] &
                    infection[has] <= sero$persons$infectionUpper[has]))
  expect_true(all(sero$persons$infectionUpper[has] - sero$persons$infectionLower[has] <= 2))
  for (case in list(list(windows = 2, msg = "`windows` must be a share from 0 to 1"),
                    list(windowWidth = 0, msg = "`windowWidth` must be a positive number of years"))) {
    expect_input_error(do.call(simulateSeroconverters,
                               c(list(truth, 3), case[setdiff(names(case), "msg")])), case$msg)
  }
})
