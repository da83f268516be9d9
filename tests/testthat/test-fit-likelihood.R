# The seroconverter likelihood: its value person by person against dense
# algebra and mvtnorm, the window integral against integrate(), its gradients
# against differences, the agreement of the fit with nlme, recovery with
# censored values and windows, and the faults of infection windows.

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
  point$covariates[c("infectionLower", "infectionUpper")] <- NA_real_
  made <- likelihoodRows(point)
  r <- made$rows
  set.seed(3)
  beta <- startBeta(r) + stats::rnorm(ncol(r$x), sd = 0.01)
  phi <- fullParameters(beta)
  mu <- drop(r$x %*% beta)
  prepared <- prepareRows(r, 20L)
  for (i in c(1, which(tapply(r$censored, made$sero$person, sum) >= 3)[1:2])) {
    at <- (r$unitStart[i] + 1):r$unitStart[i + 1]
    one <- list(y = r$y[at], x = r$x[at, , drop = FALSE], z = r$z[at, , drop = FALSE],
                cd4 = r$cd4[at], censored = r$censored[at], unitStart = c(0L, length(at)),
                personStart = 0:1, unitLogWeight = 0, censoredEffects = r$censoredEffects)
    got <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(one, 20L), phi, FALSE)
    want <- denseLogLik(r$y[at], mu[at], r$z[at, , drop = FALSE], r$cd4[at],
                        r$censored[at] == 1)
    # exact on point persons; 20 nodes a dimension for three or more limits
    expect_lt(abs(!!got - !!want), if (any(r$censored[at] == 1)) 1e-3 else 1e-9)
  }
  # the whole cohort with the default rule: 20 persons with censored values,
  # within 0.01 per person of mvtnorm's probabilities
  dense <- sum(vapply(seq_len(40), function(i) {
    at <- (r$unitStart[i] + 1):r$unitStart[i + 1]
    denseLogLik(r$y[at], mu[at], r$z[at, , drop = FALSE], r$cd4[at], r$censored[at] == 1)
  }, 0))
  got <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(r), phi, FALSE)
  censoredPersons <- sum(tapply(r$censored, made$sero$person, any))
  expect_lt(abs(got - dense), 0.01 * censoredPersons)
})

test_that("a window's likelihood is the point likelihood averaged over the window", {
  noLimit <- smallCohort
  noLimit$measurements$censored <- FALSE
  i <- which(!is.na(noLimit$covariates$infectionLower))[1]
  one <- list(measurements = noLimit$measurements[noLimit$measurements$id == i, ],
              covariates = noLimit$covariates[i, ])
  made <- likelihoodRows(one, all = TRUE)
  phi <- fullParameters(c(truth$cd4Coef, truth$vlCoef))
  windowed <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(made$rows), phi, FALSE)
  # the reference: the point likelihood with infection at each date of the window
  at <- function(date) {
    p <- one
    p$covariates[c("infectionLower", "infectionUpper")] <- NA_real_
    p$measurements$time <- p$measurements$calendar - date
    exp(.Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(likelihoodRows(p, all = TRUE)$rows),
              phi, FALSE))
  }
  lo <- one$covariates$infectionLower
  hi <- one$covariates$infectionUpper
  ref <- stats::integrate(Vectorize(at), lo, hi, rel.tol = 1e-10)$value / (hi - lo)
  expect_equal(windowed, log(ref), tolerance = 1e-6)
})

test_that("the analytic gradients agree with differences of the log-likelihood", {
  noLimit <- smallCohort
  noLimit$measurements$censored <- FALSE
  point <- noLimit
  point$covariates[c("infectionLower", "infectionUpper")] <- NA_real_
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
  # with censored values the score is that of the quadrature's posterior
  # weights: within 2% of the largest component
  f <- full(likelihoodRows(smallCohort)$rows)
  g <- attr(f(phi), "gradient")
  expect_lt(max(abs(g - numericGradient(function(p) c(f(p)), phi))), 0.02 * max(abs(g)))
})

test_that("on point, uncensored data the fit reaches nlme's optimum, by REML and by ML", {
  skip_on_cran()
  set.seed(20240617)
  sero <- simulateSeroconverters(truth, 300)
  for (method in c("REML", "ML")) {
    fit <- function(engine, control = list()) {
      suppressMessages(fitModel(sero$measurements, sero$covariates, prior = truth,
                                levels = truth$levels, method = method, engine = engine,
                                control = control))
    }
    ours <- fit("tarnwick")
    # nlme driven to its optimum: no relative-change stop
    ref <- fit("nlme", list(rel.tol = 1e-14, msMaxIter = 1000, msMaxEval = 5000))
    expect_lt(abs(ours$fit$logLik - ref$fit$logLik), 1e-4)
    a <- rbind(ours$fit$cd4, ours$fit$vl)
    b <- rbind(ref$fit$cd4, ref$fit$vl)
    kept <- !b$fixed
    expect_lt(max(abs(a$estimate - b$estimate)[kept] / b$se[kept]), 1e-3)
    expect_equal(a$se, b$se, tolerance = 1e-3)
    expect_equal(ours$reCov, ref$reCov, tolerance = 1e-3)
    expect_equal(ours$residVar, ref$residVar, tolerance = 1e-3)
    expect_identical(ours$fit$method, method)
  }
})

test_that("with 15% censored viral loads and windows the fit recovers the model", {
  skip_on_cran()
  set.seed(20240618)
  plain <- simulateSeroconverters(truth, 500)
  limit <- stats::quantile(plain$measurements$value[plain$measurements$marker == "VL"], 0.15)
  set.seed(20240618)
  sero <- simulateSeroconverters(truth, 500, detectionLimit = limit, windows = 0.5)
  msgs <- character()
  fit <- withCallingHandlers(
    fitModel(sero$measurements, sero$covariates, prior = truth, levels = truth$levels),
    tarnwick_fit_message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_true("censored viral loads or infection windows: the fit is by maximum likelihood\n" %in% msgs)
  est <- rbind(fit$fit$cd4, fit$fit$vl)
  kept <- !est$fixed
  z <- ((est$estimate - c(truth$cd4Coef, truth$vlCoef)) / est$se)[kept]
  # 49 z-scores of a correct fit: their SD within 0.8-1.25 (the 99.9% range
  # of the SD of 49 independent normals is 0.63-1.40)
  expect_true(stats::sd(z) >= 0.8 && stats::sd(z) <= 1.25, label = sprintf("SD of z %.3f", stats::sd(z)))
  # the 17 covariance and residual parameters inside their 99.9% Wald intervals
  v <- fit$fit$variance
  want <- c(tarnwick:::factorParameters(truth$reCov), log(truth$residVar[["cd4"]]),
            log(truth$residVar[["vl"]]))
  zv <- (v$estimate - want) / sqrt(diag(v$vcov))
  expect_true(all(abs(zv) < stats::qnorm(0.9995)),
              label = paste(names(zv)[abs(zv) >= stats::qnorm(0.9995)], collapse = ", "))
  # the mean viral load over the viral-load rows, where values are censored:
  # the fitted against the true, in SEs of the fitted (99.9% band)
  vl <- sero$measurements$marker == "VL"
  x <- likelihoodRows(sero)$rows$x
  x <- x[!duplicated(x) | TRUE, , drop = FALSE]
  rows <- likelihoodRows(list(measurements = sero$measurements,
                              covariates = transform(sero$covariates, infectionLower = NA_real_,
                                                     infectionUpper = NA_real_)))$rows
  xv <- colMeans(rows$x[rows$cd4 == 0, , drop = FALSE])[c(!fit$fit$cd4$fixed & FALSE, !fit$fit$vl$fixed)]
  at <- length(fit$fit$cd4$term) + which(!fit$fit$vl$fixed)
  gap <- sum(xv * (fit$vlCoef - truth$vlCoef)[!fit$fit$vl$fixed])
  vv <- fit$fit$vcov[sum(!fit$fit$cd4$fixed) + seq_len(sum(!fit$fit$vl$fixed)),
                     sum(!fit$fit$cd4$fixed) + seq_len(sum(!fit$fit$vl$fixed))]
  se <- sqrt(drop(t(xv) %*% vv %*% xv))
  expect_lt(abs(gap) / se, stats::qnorm(0.9995))
})
