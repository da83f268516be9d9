# The prepared-person engine against the reference weight: log(VPostW()) where
# it is representable, the plain-R log density of helper-oracle.R where it
# underflows. Band: 1e-10 relative or 1e-9 absolute, whichever is looser.

engine_log_weight <- function(ws, p) tarnwick:::logPostW(ws, p)

# log(VPostW), and the plain-R log density where VPostW underflows to 0.
reference_log_weight <- function(ws, p) {
  out <- log(call_weight(VPostW, ws, p))
  under <- which(out == -Inf)
  out[under] <- vapply(ws[under], oracle_log_weight, 0, p = p)
  out
}

oracle_log_weight <- function(w, p) {
  pd <- p$priorDesign
  pd[1, 3] <- pd[1, 3] - w
  xc <- oracle_design("cd4", p$cd4Spec, p$cd4Data, w)
  xv <- oracle_design("vl", p$vlSpec, p$vlData, w)
  z <- oracle_design("re", p$reSpec, p$reData, w)
  mu <- drop(oracle_stack(xc, xv) %*% p$beta)
  sigma <- z %*% p$reCov %*% t(z) + p$residCov
  oracle_lmvn(p$y, mu, sigma) - (p$priorOffset + w)^p$priorShape * exp(drop(pd %*% p$priorCoef))
}

expect_in_band <- function(got, want, info) {
  expect_identical(is.finite(got), is.finite(want), info = info)
  ok <- is.finite(want)
  diff <- abs(got[ok] - want[ok])
  expect(all(diff <= pmax(1e-9, 1e-10 * abs(want[ok]))),
         sprintf("%s: %.3g relative, %.3g absolute", info, max(diff / abs(want[ok])), max(diff)))
}

# A person of the example model with nV viral-load and nC CD4 measurements,
# outcomes drawn from the model at the shift 2.
sized_person <- function(nV, nC, seed) {
  set.seed(seed)
  times <- function(n) sort(stats::runif(n, 0, max(1, n / 8)))
  tv <- times(nV)
  tc <- times(nC)
  time <- c(tv, tc)
  # placeholder values on the model's scales; y is drawn below
  meas <- data.frame(marker = rep(c("VL", "CD4"), c(nV, nC)),
                     value = rep(c(4, 20), c(nV, nC)), time = time,
                     age = 33 + time, calendar = 14 + time)
  p <- buildPerson(meas, list(gender = "male", region = "west", trans = "sexual"),
                   exampleModel())
  xc <- oracle_design("cd4", p$cd4Spec, p$cd4Data, 2)
  xv <- oracle_design("vl", p$vlSpec, p$vlData, 2)
  z <- oracle_design("re", p$reSpec, p$reData, 2)
  u <- drop(t(chol(p$reCov)) %*% stats::rnorm(5))
  p$y <- drop(oracle_stack(xc, xv) %*% p$beta + z %*% u) +
    stats::rnorm(nV + nC, sd = sqrt(diag(p$residCov)))
  p
}

# The bundled person with the columns of both fixed-effects templates permuted
# (positions and beta follow), so the groups sit anywhere in the template.
permuted_person <- function(seed = 3) {
  set.seed(seed)
  p <- bundled_person()
  pC <- ncol(p$cd4Spec$dm)
  permute <- function(spec) {
    perm <- sample.int(ncol(spec$dm))
    spec$dm <- spec$dm[, perm, drop = FALSE]
    cols <- grep("^cols", names(spec))
    spec[cols] <- lapply(spec[cols], function(x) match(x, perm))
    list(spec = spec, perm = perm)
  }
  cd4 <- permute(p$cd4Spec)
  vl <- permute(p$vlSpec)
  p$cd4Spec <- cd4$spec
  p$vlSpec <- vl$spec
  p$beta <- p$beta[c(cd4$perm, pC + vl$perm), , drop = FALSE]
  p
}

# Correlated residuals within each marker: the dense path.
correlated <- function(p, rho = 0.3) {
  d <- sqrt(diag(p$residCov))
  nV <- nrow(p$vlSpec$dm)
  block <- outer(seq_along(d) <= nV, seq_along(d) <= nV, `==`)
  p$residCov <- ifelse(block, rho, 0) * outer(d, d)
  diag(p$residCov) <- d^2
  p
}

grid <- c(seq(0, 15, length.out = 31), 2.3, 9.81, 34.21 - 25, 34.21 - 35 + 15)

test_that("log weights agree with log(VPostW) on grids of w", {
  cases <- list(
    bundled = bundled_person(),
    layout = layout_person(),
    scattered = scattered_person(),
    permuted = permuted_person(),
    "bundled, correlated residuals" = correlated(bundled_person()),
    "1 measurement (CD4)" = sized_person(0, 1, 1),
    "VL only, 7" = sized_person(7, 0, 2),
    "CD4 only, 9" = sized_person(0, 9, 3),
    "2 measurements" = sized_person(1, 1, 4),
    "40 measurements" = sized_person(20, 20, 5),
    "100 measurements" = sized_person(45, 55, 6),
    "200 measurements, correlated" = correlated(sized_person(100, 100, 7)),
    "300 measurements" = sized_person(150, 150, 8))
  for (name in names(cases)) {
    p <- cases[[name]]
    expect_in_band(engine_log_weight(grid, p), reference_log_weight(grid, p), name)
  }
})

test_that("where the weight underflows, log weights agree with the plain-R log density", {
  poor <- narrow_person(s = 0.01, misfit = 60)
  ws <- c(0, 1.5, 2.3, 7, 14)
  expect_true(all(call_weight(VPostW, ws, poor) == 0))
  cases <- list("618 measurements" = sized_person(309, 309, 9), "poor fit" = poor,
                "618, correlated" = correlated(sized_person(309, 309, 10)))
  for (name in names(cases)) {
    p <- cases[[name]]
    want <- vapply(ws, oracle_log_weight, 0, p = p)
    expect_in_band(engine_log_weight(ws, p), want, name)
  }
})

test_that("the weight's numeric outcomes come back as values, its failures as errors", {
  p <- layout_person()                     # priorOffset 0.1, priorShape 1.2
  got <- engine_log_weight(c(-0.1, -0.105, 0.5), p)
  expect_identical(is.nan(got), c(FALSE, TRUE, FALSE))
  expect_equal(got[1], reference_log_weight(-0.1, p), tolerance = 1e-12)  # prior term 0
  # log(DTime + w + 0.013) of a negative number: the covariance cannot be factored.
  expect_cpp_error(engine_log_weight(-0.2, p), "chol(): decomposition failed",
                   "std::runtime_error")
  expect_identical(engine_log_weight(numeric(), p), numeric())
})

test_that("one evaluation does not depend on the ones before it", {
  # The scattered person restores a covariate column that a later write overwrites.
  p <- scattered_person()
  ws <- c(3, 0.2, 7.5, 0.2, 3)
  got <- engine_log_weight(ws, p)
  expect_identical(got[c(1, 2)], got[c(5, 4)])
  expect_identical(got, vapply(ws, engine_log_weight, 0, p = p))
})

# A copy of the bundled person with one input changed.
with_input <- function(name, value) {
  p <- bundled_person()
  p[name] <- list(value)
  p
}
with_element <- function(name, element, value) {
  p <- bundled_person()
  p[[name]][element] <- list(value)
  p
}

test_that("inputs the engine cannot take raise C++ errors and are left unchanged", {
  b <- bundled_person()
  asym <- b$reCov
  asym[1, 2] <- asym[1, 2] + 0.1
  nan_dtime <- b$cd4Data
  nan_dtime$DTime[2] <- NaN
  text_age <- b$vlData
  text_age$Age <- as.character(text_age$Age)
  cases <- list(
    "y too short" = with_input("y", b$y[-1]),
    "beta too long" = with_input("beta", rbind(b$beta, 0)),
    "beta of two columns" = with_input("beta", cbind(b$beta, b$beta)),
    "priorDesign of 2 columns" = with_input("priorDesign", b$priorDesign[, 1:2, drop = FALSE]),
    "priorCoef too short" = with_input("priorCoef", b$priorCoef[-1, , drop = FALSE]),
    "position 0" = with_element("cd4Spec", "colsDTime", 0),
    "position negative" = with_element("vlSpec", "colsAge", c(-1, 4, 5, 6)),
    "position NA" = with_element("vlSpec", "colsLogDTime", NA),
    "position huge" = with_element("cd4Spec", "colsCalendar", c(7, 8, 1e12)),
    "position beyond the template" = with_element("reSpec", "colsDTimeConsr", 6),
    "too few age positions" = with_element("cd4Spec", "colsAge", 3:5),
    "missing position vector" = with_element("vlSpec", "colsDTimeAge", NULL),
    "missing data column" = with_element("reData", "Consc", NULL),
    "character data column" = with_input("vlData", text_age),
    "NaN in DTime" = with_input("cd4Data", nan_dtime),
    "NaN in y" = with_input("y", replace(b$y, 3, NaN)),
    "Inf in reCov" = with_input("reCov", replace(b$reCov, 1, Inf)),
    "template not a matrix" = with_element("vlSpec", "dm", as.data.frame(b$vlSpec$dm)),
    "non-symmetric reCov" = with_input("reCov", asym),
    "indefinite reCov" = with_input("reCov", b$reCov - diag(2, 5)),
    "non-square reCov" = with_input("reCov", b$reCov[, 1:4]),
    "non-square residCov" = with_input("residCov", b$residCov[, -1]),
    "residCov of the wrong order" = with_input("residCov", b$residCov[-1, -1]),
    "no viral-load rows left in reData" = with_input("reData", b$reData[7:16, ]),
    "empty CD4 template, CD4 rows kept" = with_element("cd4Spec", "dm", b$cd4Spec$dm[0, ]),
    # No column-by-column pass over an empty block: this one ends at once.
    "empty CD4 template of 2^31 - 1 columns" =
      with_element("cd4Spec", "dm", matrix(numeric(0), 0, .Machine$integer.max)),
    "list of no names" = with_input("cd4Spec", unname(b$cd4Spec)))
  for (name in names(cases)) {
    p <- cases[[name]]
    before <- deep_copy(p)
    cond <- condition_of(engine_log_weight(c(0, 2.3), p))
    expect_s3_class(cond, "C++Error")
    expect_identical(class(cond)[-1], c("C++Error", "error", "condition"), info = name)
    expect_unchanged(p, before)
  }
})

# The engine's routines called directly: the log weights at ws, the summaries
# on [lower, upper], and its preparation checks alone.
routine_calls <- function(p, censored = logical(), lower = 0, upper = 12) {
  inputs <- unname(p[tarnwick:::modelInputNames])
  list(
    LogPostW = function() do.call(.Call, c(list(tarnwick:::`_tarnwick_LogPostW`, c(0, 2)), inputs,
                                           list(censored))),
    SummarisePosterior = function() {
      do.call(.Call, c(list(tarnwick:::`_tarnwick_SummarisePosterior`, lower, upper, numeric(),
                            0.5, 1e-6, NA_real_), inputs, list(censored)))
    },
    CheckPerson = function() do.call(.Call, c(list(tarnwick:::`_tarnwick_CheckPerson`, lower,
                                                   upper), inputs, list(censored))))
}

test_that("inputs wrong for the model are refused by each routine with one message", {
  b <- bundled_person()
  # reCov with its smallest eigenvalue replaced by -0.01
  e <- eigen(b$reCov, symmetric = TRUE)
  indefinite <- e$vectors %*% diag(c(e$values[-5], -0.01)) %*% t(e$vectors)
  indefinite <- (indefinite + t(indefinite)) / 2
  flags <- seq_len(6) == 2
  cases <- list(
    list("residCov[1, 2] 0.05", within(b, residCov[1, 2] <- 0.05),
         "the residual covariance is not symmetric"),
    list("indefinite reCov, diagonal residCov", within(b, reCov <- indefinite),
         "the random-effects covariance is not positive semi-definite"),
    list("indefinite reCov, dense residCov", within(correlated(b), reCov <- indefinite),
         "the random-effects covariance is not positive semi-definite"),
    list("residCov symmetric, not positive definite", correlated(b, rho = 1.5),
         "the residual covariance is not positive definite"),
    list("y[2] NaN", within(b, y[2] <- NaN), "y has a non-finite value"),
    list("priorShape 0", within(b, priorShape <- 0), "priorShape is 0; it must be above 0"),
    list("priorShape -1", within(b, priorShape <- -1), "priorShape is -1; it must be above 0"),
    list("censored a factor", b, "censored must be logical (TRUE or FALSE), not factor",
         factor(flags)),
    list("censored integer", b, "censored must be logical (TRUE or FALSE), not integer",
         as.integer(flags)),
    list("censored NULL", b, "censored must be logical (TRUE or FALSE), not NULL", NULL))
  for (case in cases) {
    censored <- if (length(case) > 3) case[[4]] else logical()
    calls <- routine_calls(case[[2]], censored)
    for (routine in names(calls)) {
      expect_cpp_error(calls[[routine]](), case[[3]], "std::invalid_argument",
                       info = paste(case[[1]], routine))
    }
  }
})

test_that("lower below the smallest shift the data and the prior allow is refused", {
  b <- bundled_person()                 # first measurements at 0.02, priorOffset 0.05
  early <- within(b, priorOffset <- 0.01)
  data_why <- paste0("'lower' must be at least -0.02 for this person: a smaller shift puts ",
                     "the infection after the measurement at time 0.02 since diagnosis")
  prior_why <- paste0("'lower' must be at least -0.01 for this person: a smaller shift makes ",
                      "priorOffset + w, 0.01 + w, negative")
  cases <- list(list(b, -0.03, data_why), list(b, -0.0200001, data_why),
                list(early, -0.015, prior_why))
  for (case in cases) {
    calls <- routine_calls(case[[1]], lower = case[[2]])
    for (routine in c("SummarisePosterior", "CheckPerson")) {
      expect_cpp_error(calls[[routine]](), case[[3]], "std::invalid_argument",
                       info = paste(case[[2]], routine))
    }
  }
  # at the least shift itself, both are taken
  expect_null(routine_calls(b, lower = -0.02)$CheckPerson())
  expect_identical(routine_calls(b, lower = -0.02)$SummarisePosterior()$status, "ok")
  expect_null(routine_calls(early, lower = -0.01)$CheckPerson())
})

test_that("a large person is refused as wrong or passed on as unrepresentable", {
  # 1001 viral loads and 10 CD4 counts over five years
  time <- c(seq(0.01, 5, length.out = 1001), seq(0.1, 5, length.out = 10))
  meas <- data.frame(marker = rep(c("VL", "CD4"), c(1001, 10)),
                     value = rep(c(4, 20), c(1001, 10)), time = time,
                     age = 33 + time, calendar = 14 + time)
  big <- buildPerson(meas, list(gender = "male", region = "west", trans = "sexual"),
                     exampleModel())
  # a 1e-12 asymmetry in a 1011 x 1011 residCov: refused before any evaluation
  asym <- within(big, residCov[1, 2] <- 1e-12)
  for (call in routine_calls(asym)) {
    expect_cpp_error(call(), "the residual covariance is not symmetric", "std::invalid_argument")
  }
  # 1001 censored viral loads with correlated residuals: valid, beyond the
  # engine (with independent residuals the rank-3 rule takes any number)
  corr <- within(big, residCov[1, 2] <- residCov[2, 1] <- 1e-3)
  calls <- routine_calls(corr, censored = rep(TRUE, 1001))
  want <- "more than 1000 censored values: their normal probability takes at most 1000"
  expect_cpp_error(calls$LogPostW(), want, "tarnwick::Unrepresentable")
  expect_cpp_error(calls$SummarisePosterior(), want, "tarnwick::Unrepresentable")
  expect_null(calls$CheckPerson())
})

test_that("a person with no measurements at all has the prior term alone", {
  p <- sized_person(0, 1, 1)
  p$y <- numeric()
  p$cd4Spec$dm <- p$cd4Spec$dm[0, , drop = FALSE]
  p$cd4Data <- p$cd4Data[0, ]
  p$reSpec$dm <- p$reSpec$dm[0, , drop = FALSE]
  p$reData <- p$reData[0, ]
  p$residCov <- matrix(0, 0, 0)
  expect_in_band(engine_log_weight(grid, p), reference_log_weight(grid, p), "no measurements")
})

test_that("the summaries routine refuses settings it cannot use", {
  p <- bundled_person()
  summarise <- function(lower = 0, upper = 12, within = c(0, 2), probs = 0.5, relTol = 1e-8,
                        tailFrom = NA_real_) {
    do.call(.Call, c(list(tarnwick:::`_tarnwick_SummarisePosterior`, lower, upper, within,
                          probs, relTol, tailFrom), unname(p[tarnwick:::modelInputNames]),
                     list(logical())))
  }
  limits <- "'lower' and 'upper' must be finite with lower < upper"
  cases <- list(
    list(list(lower = 12), limits),
    list(list(upper = Inf), limits),
    list(list(lower = NaN), limits),
    list(list(relTol = 0), "'relTol' must be positive"),
    list(list(within = 1), "'within' must be empty or of length 2"),
    list(list(within = c(NaN, 2)), "'within' must be ordered and not NaN"),
    list(list(within = c(2, 1)), "'within' must be ordered and not NaN"),
    list(list(probs = NaN), "'probs' must lie in [0, 1]"),
    list(list(probs = c(0.5, 1.5)), "'probs' must lie in [0, 1]"),
    list(list(tailFrom = Inf), "'tailFrom' must be finite or NA"))
  for (case in cases) {
    expect_cpp_error(do.call(summarise, case[[1]]), case[[2]], "std::invalid_argument")
  }
  s <- summarise(probs = c(0, 1), within = c(-Inf, Inf))
  expect_identical(s$quantiles, c(0, 12))
  expect_identical(s$prob, 1)
  expect_identical(s$tail, NA_real_)
})

test_that("the tail share above a point agrees with the reference integrals", {
  p <- bundled_person()
  summarise <- function(tailFrom) {
    do.call(.Call, c(list(tarnwick:::`_tarnwick_SummarisePosterior`, 0, 12, numeric(), 0.5, 1e-10,
                          tailFrom), unname(p[tarnwick:::modelInputNames]), list(logical())))
  }
  # the reference: one 15-point rule per 0.05 years (one rule over [w, 12] is off by 1e-5)
  norm <- function(a, b) {
    x <- seq(a, b, length.out = ceiling((b - a) / 0.05) + 1)
    sum(mapply(function(l, u) call_weight(IntegratePostW, l, p, u)$value, x[-length(x)], x[-1]))
  }
  total <- norm(0, 12)
  for (from in c(0.37, 2.3, 5, 9.9, 11.88, -1, 12, 13)) {
    s <- summarise(from)
    reference <- if (from >= 12) 0 else if (from <= 0) 1 else norm(from, 12) / total
    expect_equal(s$tail, reference, tolerance = 1e-8, info = paste("from", from))
  }
})

# Censored viral loads: the engine against the conditional normal of
# oracle_censored_log_weight(). Limits at the value observed, 0.4 below it, and
# 1.7 (50 copies/mL), far below the model's mean, where only the log scale keeps
# the probability.
censored_ws <- c(0.3, 2.3, 5.5, 9.81)

test_that("one censored value: the observed density times pnorm, to 1e-12 relative", {
  b <- bundled_person()
  cases <- list(
    "first viral load" = censor(b, 1),
    "last viral load" = censor(b, 6, b$y[6] - 0.4),
    "limit 1.7" = censor(b, 3, 1.7),
    "correlated residuals" = censor(correlated(b), 4),
    "layout person" = censor(layout_person(), 2))
  for (name in names(cases)) {
    p <- cases[[name]]
    got <- engine_log_weight(censored_ws, p)
    want <- lapply(censored_ws, oracle_censored_log_weight, p = p)
    # far in the tail the probability's log is large, and its relative rounding counts
    band <- 1e-12 * pmax(1, abs(vapply(want, attr, 0, "logProbability")))
    gap <- abs(got - unlist(want))
    expect(all(gap <= band), sprintf("%s: %.3g", name, max(gap / band) * 1e-12))
    expect_identical(attr(got, "relError"), rep(0, length(censored_ws)), info = name)
  }
  expect_true(engine_log_weight(2.3, cases[["limit 1.7"]]) < reference_log_weight(2.3, b) - 10)
})

test_that("two to four censored values agree with the reference within the two error estimates", {
  b <- bundled_person()
  cases <- list(
    "two" = censor(b, c(2, 5)),
    "two, correlated residuals" = censor(correlated(b), c(1, 6), b$y[c(1, 6)] - 0.4),
    "two, both at 1.7" = censor(b, c(2, 5), c(1.7, 1.7)),
    "three" = censor(b, c(1, 3, 6)),
    "three, correlated residuals" = censor(correlated(b), c(2, 4, 5), b$y[c(2, 4, 5)] + 0.3),
    "three, one far below" = censor(b, c(2, 3, 4), c(b$y[2:3], 4)),
    "four, correlated residuals" = censor(correlated(b), c(1, 2, 4, 5), b$y[c(1, 2, 4, 5)] + 0.3))
  for (name in names(cases)) {
    p <- cases[[name]]
    got <- engine_log_weight(censored_ws, p)
    err <- attr(got, "relError")
    for (i in seq_along(censored_ws)) {
      want <- oracle_censored_log_weight(censored_ws[i], p)
      gap <- abs(expm1(got[i] - want))
      # pmvnorm's error is an estimate, not a bound: twice it
      expect(gap <= err[i] + 2 * attr(want, "relError") + 1e-12,
             sprintf("%s, w = %g: %.3g apart, errors %.3g and %.3g", name, censored_ws[i], gap,
                     err[i], attr(want, "relError")))
    }
    # a diagonal residual covariance: the rule over the random effects, within its floor 1e-7;
    # correlated residuals: mvtnorm, whose bivariate rule is exact to about 1e-15
    # absolute and whose lattice rule aims at 1e-3, except that three values take
    # the trivariate route
    lattice <- name == "four, correlated residuals"
    expect_true(if (lattice) all(err > 0 & err < 2e-3) else all(err < 1e-7), info = name)
  }
})

# Three censored values with correlated residuals: the trivariate route on their
# conditional covariance, certified within 5e-9, against mvtnorm's TVPACK (1e-14
# absolute) where P is above 1e-6 and, in the slow tier, against pmvnorm at abseps
# 1e-12. With the limits at 1.7 the conditional probabilities are too small for the
# bivariate rule: mvtnorm's lattice rule (relError near 1e-3), against pmvnorm at
# releps 1e-5 in the slow tier. `routed`: whether the trivariate route takes the case.
correlated_three <- local({
  b <- bundled_person()
  at <- function(rho, rows, shift) censor(correlated(b, rho), rows, b$y[rows] + shift)
  list(
    list("rho 0.3, at the values", at(0.3, c(2, 4, 5), 0), TRUE),
    list("rho 0.3, 0.6 below", at(0.3, c(2, 4, 5), -0.6), TRUE),
    list("rho 0.6, 0.5 above (P near 1)", at(0.6, c(2, 4, 5), 0.5), TRUE),
    list("rho 0.6, rows 1, 3, 6 at the values", at(0.6, c(1, 3, 6), 0), TRUE),
    list("rho 0.6, 0.6 below (P near 1e-9)", at(0.6, c(1, 3, 6), -0.6), TRUE),
    list("rho -0.1, 0.5 above", at(-0.1, c(1, 3, 6), 0.5), TRUE),
    list("rho 0.3, limits 1.7 (P near 1e-55)",
         censor(correlated(b, 0.3), c(1, 3, 6), rep(1.7, 3)), FALSE))
})

test_that("three censored values with correlated residuals take the trivariate route", {
  for (case in correlated_three) {
    p <- case[[2]]
    got <- engine_log_weight(censored_ws, p)
    err <- attr(got, "relError")
    routed <- all(err > 0 & err <= 5e-9)
    lattice <- all(err > 5e-9 & err < 2e-3)
    expect(if (case[[3]]) routed else lattice,
           sprintf("%s: relError %s", case[[1]], toString(signif(err, 3))))
    if (!case[[3]]) next
    for (i in seq_along(censored_ws)) {
      q <- oracle_censored_parts(censored_ws[i], p)
      logP <- got[i] - q$base
      if (logP <= log(1e-6)) next
      tvpack <- mvtnorm::pmvnorm(upper = q$b, sigma = q$v,
                                 algorithm = mvtnorm::TVPACK(abseps = 1e-14))
      gap <- abs(expm1(logP - log(tvpack[1])))
      expect(gap <= err[i] + 1e-13 / tvpack[1],
             sprintf("%s, w = %g: %.3g from TVPACK, relError %.3g", case[[1]], censored_ws[i],
                     gap, err[i]))
    }
  }
})

test_that("three censored values with correlated residuals are within their relError of pmvnorm", {
  skip_unless_slow()  # references of 1e7 lattice points
  for (case in correlated_three) {
    p <- case[[2]]
    got <- engine_log_weight(censored_ws, p)
    err <- attr(got, "relError")
    for (i in seq_along(censored_ws)) {
      q <- oracle_censored_parts(censored_ws[i], p)
      # below pmvnorm's abseps (the lattice's case) a relative target
      want <- if (case[[3]]) {
        lattice <- with_seed(1, mvtnorm::pmvnorm(
          upper = q$b, sigma = q$v,
          algorithm = mvtnorm::GenzBretz(maxpts = 1e7, abseps = 1e-12, releps = 0)))
        structure(q$base + log(lattice[1]), relError = attr(lattice, "error") / lattice[1])
      } else {
        oracle_censored_log_weight(censored_ws[i], p)
      }
      gap <- abs(expm1(got[i] - want))
      band <- err[i] + 2 * attr(want, "relError") + 1e-12
      expect(gap <= band, sprintf("%s, w = %g: %.3g from pmvnorm, band %.3g", case[[1]],
                                  censored_ws[i], gap, band))
    }
  }
})

# The rule over the random effects against a brute-force 60-point product rule
# in R (helper-oracle.R) and pmvnorm at abseps 1e-12, whose error estimate,
# doubled, joins the band: 1 to 10 values with at least 3 viral loads observed,
# limits 0.6 below, at and 0.5 above the values observed.
test_that("1 to 10 censored values are within their relError of two references", {
  skip_unless_slow()  # references of up to 5e7 lattice points
  twenty <- with_viral_loads(20)
  cases <- expand.grid(k = c(1, 2, 3, 4, 6, 8, 10), shift = c(-0.6, 0, 0.5))
  for (i in seq_len(nrow(cases))) {
    k <- cases$k[i]
    base <- if (k <= 3) bundled_person() else twenty
    rows <- if (k <= 3) c(2, 4, 5)[seq_len(k)] else seq(2, 20, by = 2)[seq_len(k)]
    p <- censor(base, rows, base$y[rows] + cases$shift[i])
    w <- c(0.3, 2.3, 5.5)[1 + i %% 3]
    got <- engine_log_weight(w, p)
    err <- attr(got, "relError")
    q <- oracle_censored_parts(w, p)
    brute <- oracle_orthant(q$b, q$v, q$d, m = 60)
    lattice <- with_seed(1, mvtnorm::pmvnorm(
      upper = q$b, sigma = q$v,
      algorithm = mvtnorm::GenzBretz(maxpts = 1e7, abseps = 1e-12, releps = 0)))
    label <- sprintf("k = %d, shift %g, w = %g", k, cases$shift[i], w)
    expect(err <= 1e-7, sprintf("%s: relError %.3g", label, err))
    gap <- abs(expm1(got - q$base - brute))
    expect(gap <= err + 1e-12, sprintf("%s: %.3g from the brute force, relError %.3g", label,
                                       gap, err))
    gap <- abs(expm1(got - q$base - log(lattice[1])))
    band <- err + 2 * attr(lattice, "error") / lattice[1] + 1e-12
    expect(gap <= band, sprintf("%s: %.3g from pmvnorm, band %.3g", label, gap, band))
  }
})

# Every viral load censored: the random effects are known from their prior
# only and the integrand has sharp edges (the rule integrates its widest axis
# by Gauss-Legendre); at w = 25 and 39 the product rule alone stopped at its
# node limit short of 1e-7. pmvnorm is asked for 1e-9.
test_that("with every viral load censored the weight is as accurate", {
  skip_unless_slow()  # references of up to 5e7 lattice points
  b <- bundled_person()
  cases <- rbind(data.frame(shift = c(-0.6, 0, 0.5), w = 2.3),
                 data.frame(shift = c(0, 0.5), w = c(25, 39)))
  for (i in seq_len(nrow(cases))) {
    shift <- cases$shift[i]
    p <- censor(b, 1:6, b$y[1:6] + shift)
    got <- engine_log_weight(cases$w[i], p)
    err <- attr(got, "relError")
    q <- oracle_censored_parts(cases$w[i], p)
    lattice <- with_seed(1, mvtnorm::pmvnorm(
      upper = q$b, sigma = q$v,
      algorithm = mvtnorm::GenzBretz(maxpts = 5e7, abseps = 0, releps = 1e-9)))
    gap <- abs(expm1(got - q$base - log(lattice[1])))
    expect(err > 0 && err <= 1e-7 && gap <= err + 2 * attr(lattice, "error") / lattice[1],
           sprintf("shift %g, w = %g: %.3g from pmvnorm, relError %.3g", shift, cases$w[i],
                   gap, err))
  }
})

# Shapes where the product rule converges slowly along its widest axis and
# the rule integrates that axis by Gauss-Legendre instead: every viral load
# censored (the effects known from their prior only, cut off by the limits)
# and a tenth of the residual variance (sharper edges); and 10 of 20 censored
# far below the mean, which the product rule takes. The brute-force reference
# at 60 and at 90 points agreeing is the set-up check that it is itself
# accurate there.
test_that("skewed integrands are within their relError of the brute force", {
  b <- bundled_person()
  vl <- seq_len(nrow(b$vlSpec$dm))
  narrow <- b
  diag(narrow$residCov)[vl] <- diag(b$residCov)[vl] / 10
  twenty <- with_viral_loads(20)
  cases <- list(
    list("every viral load censored", censor(b, vl), 0.3),
    list("every viral load at 1.7", censor(b, vl, rep(1.7, 6)), c(0.3, 2.3)),
    list("a tenth of the residual variance", censor(narrow, c(2, 4, 5, 6)), c(2.3, 5.5)),
    list("10 of 20 at 1.7", censor(twenty, seq(2, 20, by = 2), rep(1.7, 10)), c(2.3, 5.5)))
  for (case in cases) {
    got <- engine_log_weight(case[[3]], case[[2]])
    err <- attr(got, "relError")
    for (i in seq_along(case[[3]])) {
      label <- sprintf("%s, w = %g", case[[1]], case[[3]][i])
      q <- oracle_censored_parts(case[[3]][i], case[[2]])
      brute <- oracle_orthant(q$b, q$v, q$d, m = 90)
      expect_lt(abs(oracle_orthant(q$b, q$v, q$d, m = 60) - brute), 1e-9)
      gap <- abs(expm1(got[i] - q$base - brute))
      expect(err[i] <= 1e-7 && gap <= err[i] + 1e-10,
             sprintf("%s: %.3g from the brute force, relError %.3g", label, gap, err[i]))
    }
  }
})

# The rule's floor: a summary asked for less than 1e-7 is ok within 1e-7 with
# censored values, and held to relTol without them.
test_that("with censored values the status is held to the larger of relTol and 1e-7", {
  b <- bundled_person()
  summarise <- function(p, relTol, censored) {
    do.call(.Call, c(list(tarnwick:::`_tarnwick_SummarisePosterior`, 0, 12, numeric(), 0.5,
                          relTol, NA_real_), unname(p[tarnwick:::modelInputNames]),
                     list(censored)))
  }
  cens <- censor(b, c(2, 4, 5), b$y[c(2, 4, 5)])
  for (relTol in c(1e-8, 1e-12)) {
    s <- summarise(cens, relTol, cens$censored)
    expect(s$relError <= 1e-7 && s$status == "ok",
           sprintf("relTol %g: relError %.3g, status %s", relTol, s$relError, s$status))
  }
  s <- summarise(b, 1e-17, logical())
  expect_match(s$status, "above relTol 1e-17", fixed = TRUE)
})

test_that("50 and 500 censored values: finite, an error estimate above 0 that bounds the error", {
  skip_unless_slow()  # a 600-row person and its brute-force references
  p <- with_viral_loads(600)
  for (k in c(50, 500)) {
    rows <- round(seq(1, 600, length.out = k))
    for (shift in c(0, 1)) {
      q <- censor(p, rows, p$y[rows] + shift)
      got <- engine_log_weight(4, q)
      err <- attr(got, "relError")
      parts <- oracle_censored_parts(4, q)
      want <- parts$base + oracle_orthant(parts$b, parts$v, parts$d, m = 24)
      label <- sprintf("%d censored, shift %g", k, shift)
      expect(is.finite(got) && err > 0 && err <= 1e-7, sprintf("%s: relError %.3g", label, err))
      # with 600 viral loads the conditional moments of the engine and of plain R
      # differ by rounding, which 500 log-probabilities add up: up to about 2e-9
      # of the log weight
      gap <- abs(got - want)
      expect(gap <= err + 5e-9 * abs(want), sprintf("%s: %.3g from the brute force (log weight %.4g)",
                                                   label, gap, want))
    }
  }
})

# What a summary over [0, 12] reads off its interpolants in w against the
# rule itself at the same w's: within the two reported errors, each within the
# floor; the kink at 9.2 and both ends among the w's. Limits 0.6 below, at and
# 0.5 above the values observed.
interpolation_ws <- c(0, 0.004, 0.05, 0.3, 1.1, 2.3, 5.5, 9.2 - 1e-9, 9.2, 9.2 + 1e-9, 10.7, 12)
interpolated_vs_rule <- function(p, label, rounding = 0) {
  rule <- engine_log_weight(interpolation_ws, p)
  read <- tarnwick:::logPostW(interpolation_ws, p, over = c(0, 12))
  errors <- attr(read, "relError")
  expect(all(errors > 0 & errors <= 1e-7), sprintf("%s: relError up to %.3g", label, max(errors)))
  gap <- abs(expm1(read - rule))
  band <- errors + attr(rule, "relError") + rounding * abs(rule)
  worst <- which.max(gap - band)
  expect(all(gap <= band), sprintf("%s: %.3g apart at w = %g, band %.3g", label, gap[worst],
                                   interpolation_ws[worst], band[worst]))
}

test_that("interpolated censored weights are within their relError of the rule's", {
  twenty <- with_viral_loads(20)
  cases <- expand.grid(k = c(2, 3, 4, 6, 10), shift = c(-0.6, 0, 0.5))
  for (i in seq_len(nrow(cases))) {
    k <- cases$k[i]
    base <- if (k <= 3) bundled_person() else twenty
    rows <- if (k <= 3) c(2, 4, 5)[seq_len(k)] else seq(2, 20, by = 2)[seq_len(k)]
    interpolated_vs_rule(censor(base, rows, base$y[rows] + cases$shift[i]),
                         sprintf("k = %d, shift %g", k, cases$shift[i]))
  }
  # every viral load censored: the points' searches start where the one
  # before stopped, in the iterated rule; four of six: the first stretch on
  # 49 points (3 x 16, the decay from 8 to 16 predicting 32 short)
  interpolated_vs_rule(censor(bundled_person(), 1:6), "every viral load censored")
  interpolated_vs_rule(censor(bundled_person(), c(2, 4, 5, 6)), "four of six censored")
  # one value: the exact normal probability, never interpolated
  p <- censor(bundled_person(), 4)
  expect_identical(tarnwick:::logPostW(interpolation_ws, p, over = c(0, 12)),
                   engine_log_weight(interpolation_ws, p))
})

test_that("interpolated weights and summaries do not depend on what was asked before", {
  for (rows in list(c(1, 3, 6), 1:6)) {
    p <- censor(bundled_person(), rows)
    label <- paste(rows, collapse = " ")
    forward <- tarnwick:::logPostW(interpolation_ws, p, over = c(0, 12))
    backward <- tarnwick:::logPostW(rev(interpolation_ws), p, over = c(0, 12))
    expect_identical(c(forward), rev(c(backward)), label = label)
    expect_identical(attr(forward, "relError"), rev(attr(backward, "relError")), label = label)
    expect_identical(summarisePosterior(p), summarisePosterior(p), label = label)
  }
})

test_that("interpolated weights of 50 and 500 censored values are within their relError", {
  skip_unless_slow()  # a 600-row person
  p <- with_viral_loads(600)
  for (k in c(50, 500)) {
    rows <- round(seq(1, 600, length.out = k))
    for (shift in c(0, 1)) {
      # with 600 viral loads the conditional moments' rounding moves the log
      # weight by up to about 3e-12 of itself from one w to the next (8e-10 of
      # P here), which neither error counts
      interpolated_vs_rule(censor(p, rows, p$y[rows] + shift),
                           sprintf("%d censored, shift %g", k, shift), rounding = 1e-11)
    }
  }
})

test_that("a censored weight is reproducible and leaves the caller's random numbers alone", {
  p <- censor(bundled_person(), c(1, 3, 6))
  persons <- list(
    rule = p,
    trivariate = censor(correlated(bundled_person()), c(1, 3, 6)),  # correlated residuals
    lattice = censor(correlated(bundled_person()), c(1, 3, 5, 6)))  # through mvtnorm
  ws <- c(3, 0.2, 7.5, 0.2, 3)
  got <- lapply(persons, engine_log_weight, ws = ws)
  for (name in names(persons)) {
    expect_identical(got[[name]][c(1, 2)], got[[name]][c(5, 4)], info = name)
    expect_identical(c(got[[name]]), vapply(ws, engine_log_weight, 0, p = persons[[name]]),
                     info = name)
  }
  saved <- RNGkind()
  on.exit(RNGkind(saved[1], saved[2], saved[3]))
  for (kind in list(c("Mersenne-Twister", "Inversion", "Rejection"),
                    c("L'Ecuyer-CMRG", "Inversion", "Rejection"))) {
    RNGkind(kind[1], kind[2], kind[3])
    set.seed(7)
    want <- c(stats::runif(3), stats::rnorm(3))
    set.seed(7)
    seed <- .Random.seed
    engine_log_weight(ws, p)
    summarisePosterior(p)
    engine_log_weight(ws, persons$trivariate)
    engine_log_weight(ws, persons$lattice)
    expect_identical(.Random.seed, seed, info = kind[1])
    expect_identical(c(stats::runif(3), stats::rnorm(3)), want, info = kind[1])
    expect_identical(RNGkind(), kind)
    set.seed(99)
    expect_identical(lapply(persons, engine_log_weight, ws = ws), got, info = kind[1])
  }
})

test_that("censored summaries are within their relError of a Gauss-Legendre reference", {
  b <- bundled_person()
  # Gauss-Legendre rules on pieces that end at the kink 9.2, near the pole of
  # log(DTime + w + 0.013) at -0.033, and at the summaries' own quantiles: the
  # normalising constant, the mean, and the cumulative weight at each quantile.
  reference <- function(p, s, nodes, releps) {
    at <- c(s$ciLower, s$median, s$ciUpper)
    cuts <- sort(c(0, 0.3, 1, 3, 9.2, 12, at))
    rules <- lapply(seq_len(length(cuts) - 1), function(i) {
      gauss_legendre(nodes, cuts[i], cuts[i + 1])
    })
    w <- unlist(lapply(rules, `[[`, "w"))
    f <- exp(vapply(w, oracle_censored_log_weight, 0, p = p, releps = releps)) *
      unlist(lapply(rules, `[[`, "weight"))
    density <- exp(vapply(at, oracle_censored_log_weight, 0, p = p, releps = releps))
    list(normConst = sum(f), mean = sum(w * f) / sum(f),
         cdf = vapply(at, function(x) sum(f[w < x]), 0) / sum(f), density = density / sum(f))
  }
  # person, nodes per piece, pmvnorm's releps, the reference's error
  cases <- list(list(censor(b, 4), 20, 1e-6, 1e-10), list(censor(b, c(1, 3, 6)), 12, 1e-4, 2e-4))
  for (case in cases) {
    p <- case[[1]]
    s <- suppressWarnings(summarisePosterior(p))
    want <- reference(p, s, case[[2]], case[[3]])
    band <- s$relError + case[[4]]  # the reference's own error added
    expect_lt(abs(s$normConst / want$normConst - 1), band)
    expect_lt(abs(s$mean - want$mean) / want$mean, band)
    # a quantile off by d moves the cumulative weight there by about density * d
    at <- c(s$ciLower, s$median, s$ciUpper)
    expect_true(all(abs(want$cdf - c(0.025, 0.5, 0.975)) <= want$density * band * at + case[[4]]))
    expect_identical(s$status, "ok")
    expect_lte(s$relError, 1e-7)
  }
})

test_that("a censored element that is not one TRUE or FALSE per viral load is refused", {
  b <- bundled_person()
  with_flags <- function(flags) replace(b, "censored", list(flags))
  cases <- list(
    list(c(0, 1, 0, 0, 0, 0), "`censored` must be logical (TRUE or FALSE), not numeric"),
    list(rep("no", 6), "`censored` must be logical (TRUE or FALSE), not character"),
    list(factor(rep("TRUE", 6)), "`censored` must be logical (TRUE or FALSE), not factor"),
    list(c(TRUE, FALSE), paste0("`censored` has 2 flags for 6 viral loads; it needs one per ",
                                "viral load, in the order of y")),
    list(rep(FALSE, 16), paste0("`censored` has 16 flags for 6 viral loads; it needs one per ",
                                "viral load, in the order of y")),
    list(c(FALSE, FALSE, NA, TRUE, FALSE, FALSE),
         "`censored` has NA at position 3; it must be TRUE or FALSE"))
  for (case in cases) {
    p <- with_flags(case[[1]])
    expect_input_error(summarisePosterior(p), case[[2]])
    expect_input_error(engine_log_weight(1, p), case[[2]])
  }
  expect_input_error(
    summarisePosterior(censor(b, 2), engine = "reference"),
    paste0("censored viral loads need engine = \"fast\": the six routines would take the ",
           "detection limits for measured values"))
  # no TRUE, or no flag: the person as it is without the element, through the engine
  s <- summarisePosterior(b)
  expect_identical(s$engine, "fast")
  expect_identical(summarisePosterior(with_flags(rep(FALSE, 6))), s)
  expect_identical(summarisePosterior(with_flags(logical())), s)
  # the routine itself refuses what R would not pass
  call <- function(flags) {
    do.call(.Call, c(list(tarnwick:::`_tarnwick_LogPostW`, 1), unname(b[model_inputs]),
                     list(flags)))
  }
  expect_cpp_error(call(c(TRUE, FALSE)), "censored has 2 flags for 6 viral loads",
                   "std::invalid_argument")
  expect_cpp_error(call(c(FALSE, NA, FALSE, FALSE, FALSE, FALSE)),
                   "censored has NA at position 2", "std::invalid_argument")
})

test_that("for a censored person the engine's error stands: no fallback drops the censoring", {
  p <- censor(bundled_person(), 2)
  p$reCov <- p$reCov - diag(2, 5)
  expect_input_error(summarisePosterior(p),
                     "the random-effects covariance is not positive semi-definite")
})
