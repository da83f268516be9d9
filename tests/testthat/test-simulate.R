# A model with other levels, Calendar as the prior's shifted covariate and a
# prior that changes fast with it.
sim_model <- function(reCov = diag(c(4, 0.3, 0.4, 0.02, 0.01)), residVar = c(cd4 = 2, vl = 0.1)) {
  levels <- list(gender = c("f", "m", "x"), region = "all", trans = c("a", "b"))
  layout <- modelLayout(levels)
  tarnwickModel(cd4Coef = setNames(c(20, -0.8, seq(-0.1, 0.1, length.out = 17)),
                                   layout$cd4$terms),
                vlCoef = setNames(c(4, 0.02, 0.1, seq(0.02, -0.02, length.out = 24)),
                                  layout$vl$terms),
                reCov = reCov, residVar = residVar,
                priorCoef = c(`(Intercept)` = -4, genderx = 0.3, Calendar = 0.15, Age = 0.01),
                priorShape = 1.3, priorOffset = 0.02, levels = levels)
}

test_that("a simulated cohort is a valid input of the cohort builder", {
  set.seed(11)
  m <- sim_model()
  sim <- simulateCohort(m, 8, lower = 0.5, upper = 8, visits = 5L)
  meas <- sim$measurements
  cov <- sim$persons
  expect_named(meas, c("id", "marker", "value", "time", "age", "calendar"))
  expect_named(cov, c("id", "gender", "region", "trans", "lower", "upper", "trueShift"))
  expect_identical(cov$id, 1:8)
  expect_setequal(unique(meas$id), 1:8)
  expect_true(all(meas$marker %in% c("VL", "CD4")))
  expect_true(all(cov$gender %in% m$levels$gender) && all(cov$trans %in% m$levels$trans))
  expect_true(all(cov$trueShift >= 0.5 & cov$trueShift <= 8))
  expect_true(all(meas$time >= 0))
  expect_true(all(tapply(meas$time, meas$id, function(x) length(unique(x))) <= 5))
  spread <- function(v) tapply(v - meas$time, meas$id, function(x) diff(range(x)))
  expect_true(all(spread(meas$age) < 1e-9) && all(spread(meas$calendar) < 1e-9))
  cohort <- buildCohort(meas, cov, m, ranges = NULL)
  expect_identical(unname(vapply(cohort, `[[`, 0, "trueShift")), cov$trueShift)
  expect_identical(cohort[[3]]$interval, c(lower = 0.5, upper = 8))
  set.seed(11)
  expect_identical(simulateCohort(m, 8, lower = 0.5, upper = 8, visits = 5L), sim)
})

test_that("without random effects and noise the values are the model's mean at the true shift", {
  set.seed(12)
  m <- sim_model(reCov = diag(1e-14, 5), residVar = c(cd4 = 1e-14, vl = 1e-14))
  sim <- simulateCohort(m, 12, measured = c(VL = 0.5, CD4 = 0.5))
  cohort <- buildCohort(sim$measurements, sim$persons, m, ranges = NULL)
  nV <- vapply(cohort, function(p) nrow(p$vlData), 0L)
  expect_true(any(nV == 0) && any(nV > 0))  # some persons have one marker only
  for (p in cohort) expect_equal(p$y, oracle_mean(p, p$trueShift), tolerance = 1e-6)
})

test_that("random effects and noise have the model's covariance", {
  # Residuals at the true shift, whitened by the model covariance, are standard normal.
  set.seed(13)
  m <- exampleModel()
  sim <- simulateCohort(m, 150)
  z <- unlist(lapply(buildCohort(sim$measurements, sim$persons, m, ranges = NULL), function(p) {
    backsolve(chol(oracle_cov(p, p$trueShift)), p$y - oracle_mean(p, p$trueShift),
              transpose = TRUE)
  }))
  n <- length(z)
  expect_gt(n, 600)
  expect_lt(abs(mean(z)), 4 / sqrt(n))
  expect_lt(abs(var(z) - 1), 4 * sqrt(2 / n))
})

test_that("true shifts follow the prior term normalised over the interval", {
  m <- sim_model()
  row <- c(1, 1, 18, 40)  # intercept, gender x, calendar and age at diagnosis
  density <- function(w) exp(-(m$priorOffset + w)^m$priorShape *
                               exp(-4 + 0.3 + 0.15 * (18 - w) + 0.01 * 40))
  total <- integrate(density, 1, 9)$value
  cdf <- function(q) vapply(q, function(x) integrate(density, 1, x)$value / total, 0)
  set.seed(14)
  draws <- replicate(2000, tarnwick:::drawShift(m, row, 1, 9))
  expect_true(all(draws >= 1 & draws <= 9))
  expect_gt(suppressWarnings(ks.test(draws, cdf))$p.value, 0.001)
})

test_that("the prior quantiles of many persons at once are the grid inversion's to the last bit", {
  m <- sim_model()
  # the inversion as R computes it: the linear predictor as a matrix product,
  # the trapezoid sums with cumsum(), approx()
  byR <- function(row, lower, upper, p, grid = 4001L) {
    w <- seq(lower, upper, length.out = grid)
    rows <- matrix(row, grid, length(row), byrow = TRUE)
    rows[, 3] <- rows[, 3] - w
    lp <- -(m$priorOffset + w)^m$priorShape * exp(drop(rows %*% m$priorCoef))
    f <- exp(lp - max(lp))
    cdf <- c(0, cumsum((f[-1] + f[-grid]) / 2))
    stats::approx(cdf, w, p * cdf[grid], ties = "ordered")$y
  }
  rows <- rbind(c(1, 1, 18, 40), c(1, 0, 5, 22), c(1, 1, 25, 70))
  for (case in list(list(lower = 1, upper = 9, p = c(0.5, 0.01, 0.999)),
                    list(lower = 0, upper = 15, p = c(0, 1, 0.25)))) {
    want <- vapply(1:3, function(i) byR(rows[i, ], case$lower, case$upper, case$p[i]), 0)
    got <- tarnwick:::priorGrid(m, case$lower, case$upper)(rows, case$p)
    expect_identical(got, want)
  }
  expect_error(tarnwick:::priorGrid(m, 1, 9)(rows[, 1:3], 1:3 / 4),
               "rows must have one column per coefficient (at least 3), and probs one value per row",
               fixed = TRUE)
})

test_that("with a detection limit, viral loads below it are reported at the limit, censored", {
  m <- sim_model()
  set.seed(15)
  plain <- simulateCohort(m, 30)
  set.seed(15)
  low <- simulateCohort(m, 30, detectionLimit = 3.9)
  meas <- low$measurements
  below <- plain$measurements$marker == "VL" & plain$measurements$value < 3.9
  expect_true(any(below) && !all(below[meas$marker == "VL"]))
  expect_identical(meas$censored, below)
  expect_identical(meas$value, ifelse(below, 3.9, plain$measurements$value))
  expect_identical(meas[names(plain$measurements)][!below, ], plain$measurements[!below, ])
  expect_identical(low$persons, plain$persons)
  cohort <- buildCohort(meas, low$persons, m, ranges = NULL)
  flags <- lapply(split(meas, meas$id), function(x) x$censored[x$marker == "VL"])
  for (id in names(cohort)) {
    expect_identical(cohort[[id]]$censored, if (any(flags[[id]])) flags[[id]], info = id)
  }
})

test_that("migrants get diagnosis and arrival dates, the cohort otherwise unchanged", {
  m <- sim_model()
  set.seed(16)
  plain <- simulateCohort(m, 40)
  set.seed(16)
  moved <- simulateCohort(m, 40, arrival = c(1, 6))
  expect_identical(moved$measurements, plain$measurements)
  expect_identical(moved$persons[names(plain$persons)], plain$persons)
  first <- !duplicated(plain$measurements$id)
  atDx <- with(plain$measurements[first, ], calendar - time)
  expect_identical(moved$persons$diagnosis, as.Date("2000-01-01") + round(atDx * 365.25))
  since <- as.numeric(moved$persons$diagnosis - moved$persons$arrival) / 365.25
  expect_true(all(since >= 1 - 1 / 365 & since <= 6 + 1 / 365))
  # the question asked of each is infection before arrival
  cohort <- buildCohort(moved$measurements, moved$persons, m, ranges = NULL)
  expect_equal(vapply(cohort, function(p) p$within[1], 0), since, ignore_attr = TRUE)
})

test_that("bad simulation settings are reported", {
  m <- sim_model()
  cases <- list(
    list(n = 0, msg = "`n` must be a whole number of at least 1"),
    list(n = 2.5, msg = "`n` must be a whole number of at least 1"),
    list(measured = c(VL = 0.5), msg = "`measured` must be two probabilities named \"VL\" and \"CD4\""),
    list(measured = c(VL = 0.5, CD4 = 2),
         msg = "`measured` must be two probabilities named \"VL\" and \"CD4\""),
    list(lower = 2, upper = 1,
         msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"),
    list(detectionLimit = "50",
         msg = "`detectionLimit` must be NULL or a finite number (log10 copies/mL)"),
    list(detectionLimit = c(1.7, 2.6),
         msg = "`detectionLimit` must be NULL or a finite number (log10 copies/mL)"),
    list(arrival = c(5, 2), msg = paste("`arrival` must be NULL or c(from, to), years before",
                                        "diagnosis with 0 <= from < to")),
    list(arrival = 3, msg = paste("`arrival` must be NULL or c(from, to), years before",
                                  "diagnosis with 0 <= from < to")))
  for (case in cases) {
    args <- modifyList(list(model = m, n = 3), case[names(case) != "msg"])
    expect_input_error(do.call(simulateCohort, args), case$msg)
  }
})

test_that("the simulators follow the model's markers and covariates", {
  levels <- list(sex = c("f", "m"), route = c("p", "q", "r"))
  layout <- modelLayout(levels, markers = "CD4")
  m <- tarnwickModel(cd4Coef = setNames(c(20, -0.8, rep(0.01, 17)), layout$cd4$terms),
                     vlCoef = NULL, reCov = diag(c(4, 0.3)), residVar = c(cd4 = 2),
                     priorCoef = c(`(Intercept)` = -2, routeq = 0.3, Age = 0.01),
                     priorShape = 1.3, priorOffset = 0.02, levels = levels)
  set.seed(16)
  sim <- simulateCohort(m, 30)
  expect_identical(unique(sim$measurements$marker), "CD4")
  expect_named(sim$persons, c("id", "sex", "route", "lower", "upper", "trueShift"))
  expect_true(all(sim$persons$route %in% levels$route) && all(sim$persons$sex %in% levels$sex))
  set.seed(16)
  sero <- simulateSeroconverters(m, 30)
  expect_named(sero$persons, c("id", "sex", "route", "delay"))
  # the values at the true shift, whitened by the model covariance, are standard normal
  z <- unlist(lapply(buildCohort(sim$measurements, sim$persons, m, ranges = NULL), function(p) {
    backsolve(chol(oracle_cov(p, p$trueShift)), p$y - oracle_mean(p, p$trueShift),
              transpose = TRUE)
  }))
  expect_lt(abs(mean(z)), 4 / sqrt(length(z)))
  expect_lt(abs(var(z) - 1), 4 * sqrt(2 / length(z)))
  # a viral-load model without covariates: every person has viral loads only
  vl <- exampleModel()
  none <- tarnwickModel(cd4Coef = NULL, vlCoef = setNames(vl$vlCoef[modelLayout(list())$vl$terms],
                                                          modelLayout(list())$vl$terms),
                        reCov = vl$reCov[3:5, 3:5], residVar = vl$residVar["vl"],
                        priorCoef = c(`(Intercept)` = -2.6), priorShape = 1.4, priorOffset = 0.05,
                        levels = list())
  set.seed(17)
  sim <- simulateCohort(none, 10, measured = c(VL = 0.1, CD4 = 1))
  expect_identical(unique(sim$measurements$marker), "VL")
  expect_setequal(unique(sim$measurements$id), 1:10)
  expect_named(sim$persons, c("id", "lower", "upper", "trueShift"))
})
