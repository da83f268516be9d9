# fitPrior(): shifts drawn from the prior term normalised over the interval
# (by the simulators and by rejection), the likelihood against stats::integrate
# and the closed form of the intercept-only prior; the survival-function
# meaning against survival::survreg(dist = "weibull"), which fits the same model
# when the offset is 0, and recovery of the truth from followed delays.

terms4 <- c("(Intercept)", "gendermale", "Age", "transinjecting")

# z-scores of the fitted shape and coefficients against the generating ones
prior_z <- function(fit, truth) {
  (c(priorShape = fit$priorShape, fit$priorCoef[names(truth)[-1]]) - truth) /
    fit$se[names(truth)]
}

test_that("shifts drawn by simulateCohort() are recovered as the distribution of the shift", {
  skip_unless_slow()
  set.seed(13)
  truth <- exampleModel()
  sim <- simulateCohort(truth, 2000, visits = 1L)
  m <- sim$measurements[!duplicated(sim$measurements$id), ]
  atDx <- data.frame(sim$persons, age = m$age - m$time, calendar = m$calendar - m$time)
  fit <- fitPrior(sim$persons$trueShift, atDx, terms = terms4, priorOffset = truth$priorOffset)
  # 5 z-scores: all within 4 (chance of any beyond, 5 x 6e-5)
  expect_lt(max(abs(prior_z(fit, c(priorShape = 1.4, truth$priorCoef)))), 4)
  expect_identical(names(fit$priorCoef), terms4)
  expect_output(print(fit), "normalised over \\[0, 15\\] as the distribution of the shift")
  # the survival-function meaning on the same shifts is off in the shape
  delay <- fitPrior(sim$persons$trueShift, atDx, terms = terms4, priorOffset = truth$priorOffset,
                    meaning = "delay")
  expect_gt(abs(delay$priorShape - 1.4) / delay$se[["priorShape"]], 4)
})

test_that("right-censored shifts are recovered, and the log-likelihood is stats::integrate's", {
  skip_unless_slow()
  set.seed(14)
  truth <- exampleModel()
  truth$priorCoef <- c(`(Intercept)` = -2.2, gendermale = 0.15, Age = 0.02, transinjecting = -0.1)
  d <- drawn_shifts(truth, 2500, lower = 0.5, upper = 12, follow = c(0.5, 10))
  expect_gt(mean(!d$diagnosed), 0.1)
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = terms4, priorOffset = 0.05,
                  lower = 0.5, upper = 12)
  expect_lt(max(abs(prior_z(fit, d$truth))), 4)
  expect_identical(fit$interval, c(lower = 0.5, upper = 12))
  # every 50th person's share of the log-likelihood, summed, by integrate
  x <- cbind(1, d$covariates$gender == "male", d$covariates$age,
             d$covariates$trans == "injecting")
  one <- function(i) {
    term <- function(w) {
      exp(-(0.05 + w)^fit$priorShape * exp(drop(x[i, ] %*% fit$priorCoef) - fit$priorCoef[3] * w))
    }
    whole <- stats::integrate(term, 0.5, 12, rel.tol = 1e-12)$value
    log(if (d$diagnosed[i]) term(d$time[i]) else
      stats::integrate(term, d$time[i], 12, rel.tol = 1e-12)$value) - log(whole)
  }
  total <- sum(vapply(seq_len(nrow(x)), one, 0))
  expect_equal(fit$logLik, total, tolerance = 1e-9)
})

test_that("an intercept-only prior is the closed form's maximum, right-censored or not", {
  set.seed(15)
  one <- exampleModel()
  one$priorCoef <- c(`(Intercept)` = -2.6, Calendar = 0, Age = 0)
  d <- drawn_shifts(one, 600, follow = c(2, 30))
  # integral of exp(-(c + w)^k r) over [a, b], up to a factor common to all
  # rows: through the gamma distribution of (c + w)^k r with shape 1 / k
  mass <- function(a, b, k, r) {
    stats::pgamma((0.05 + b)^k * r, 1 / k) - stats::pgamma((0.05 + a)^k * r, 1 / k)
  }
  logLik <- function(p) {
    k <- exp(p[1])
    r <- exp(p[2])
    dens <- -(0.05 + d$time)^k * r + log(k) + log(r) / k - lgamma(1 / k)
    sum(ifelse(d$diagnosed, dens, log(mass(d$time, 15, k, r)))) - length(d$time) * log(mass(0, 15, k, r))
  }
  ref <- stats::optim(c(0, -2), logLik, control = list(fnscale = -1, reltol = 1e-14))
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = "(Intercept)", priorOffset = 0.05)
  expect_equal(fit$logLik, ref$value, tolerance = 1e-9)
  expect_equal(c(log(fit$priorShape), fit$priorCoef[[1]]), ref$par, tolerance = 1e-4)
  # a model takes it, with zero Calendar and Age
  m <- exampleModel()
  m[c("priorCoef", "priorShape", "priorOffset")] <- fit[c("priorCoef", "priorShape", "priorOffset")]
  expect_identical(names(validateModel(m)$priorCoef), c("(Intercept)", "Calendar", "Age"))
})

test_that("fewer than three terms put the shifted one third, after zero terms", {
  set.seed(16)
  d <- drawn_shifts(exampleModel(), 200)
  cases <- list(
    list(terms = c("(Intercept)", "Age"), want = c("(Intercept)", "Calendar", "Age")),
    list(terms = "Calendar", want = c("(Intercept)", "Age", "Calendar")),
    list(terms = c("Calendar", "(Intercept)"), want = c("(Intercept)", "Age", "Calendar")),
    list(terms = c("(Intercept)", "gendermale"), want = c("(Intercept)", "gendermale"))
  )
  for (case in cases) {
    fit <- fitPrior(d$time, d$covariates, terms = case$terms)
    expect_identical(names(fit$priorCoef), !!case$want)
    padded <- setdiff(case$want, case$terms)
    expect_equal(unname(fit$priorCoef[padded]), !!rep(0, length(padded)))
    expect_identical(rownames(fit$vcov), !!c("log(priorShape)", case$terms))
  }
})

test_that("with offset 0 the fit is survreg's Weibull model, mapped as shape 1/scale, coef -beta/scale", {
  set.seed(11)
  atZero <- exampleModel()
  atZero$priorOffset <- 0
  d <- followed_delays(atZero, 800)
  terms <- names(atZero$priorCoef)
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = terms, meaning = "delay")
  x <- cbind(male = d$covariates$gender == "male", ageInf = d$covariates$age - d$time,
             injecting = d$covariates$trans == "injecting")
  ref <- survival::survreg(survival::Surv(d$time, d$diagnosed) ~ x, dist = "weibull")
  sigma <- ref$scale
  expect_equal(fit$priorShape, 1 / sigma, tolerance = 1e-6)
  expect_equal(unname(fit$priorCoef), unname(-stats::coef(ref) / sigma), tolerance = 1e-6)
  expect_equal(fit$logLik, ref$loglik[2], tolerance = 1e-8)
  # standard errors by the delta method from survreg's covariance of (beta, log sigma)
  beta <- stats::coef(ref)
  jac <- cbind(diag(-1 / sigma, length(beta)), beta / sigma)
  seRef <- sqrt(diag(jac %*% ref$var %*% t(jac)))
  expect_equal(unname(fit$se[-1]), unname(seRef), tolerance = 1e-3)
  expect_equal(fit$se[["priorShape"]], sqrt(ref$var[5, 5]) / sigma, tolerance = 1e-3)
  expect_identical(c(fit$n, fit$diagnosed), c(800L, sum(d$diagnosed)))
})

test_that("the survival-function prior with an offset is recovered from followed delays", {
  skip_unless_slow()
  set.seed(12)
  d <- followed_delays(exampleModel(), 3000)
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = names(d$truth)[-1],
                  priorOffset = 0.05, meaning = "delay")
  est <- c(priorShape = fit$priorShape, fit$priorCoef)
  z <- (est - d$truth) / fit$se[names(d$truth)]
  # 5 z-scores: all within 4 (chance of any beyond, 5 x 6e-5)
  expect_lt(max(abs(z)), 4)
  expect_identical(fit$priorOffset, 0.05)
  expect_output(print(fit), "shape 1.*the survival function of the delay")
})

test_that("faulty input to fitPrior stops with its message", {
  cov <- data.frame(age = c(30, 40, 50), calendar = 10, gender = "male", region = "west",
                    trans = "sexual")
  cases <- list(
    list(args = list(time = c(1, -1, 2)), msg = "`time` must be a vector of non-negative finite numbers"),
    list(args = list(diagnosed = c(TRUE, FALSE)), msg = "`diagnosed` must be TRUE or FALSE, once or once per time"),
    list(args = list(diagnosed = FALSE), msg = "no person is diagnosed: the prior cannot be fitted"),
    list(args = list(time = c(0, 1, 2), meaning = "delay"), msg = "a diagnosed person has time 0, which has no density when `priorOffset` is 0"),
    list(args = list(time = c(1, 16, 17)), msg = "2 times outside the interval of the shift [0, 15] (right-censored ones below its end): set `lower` and `upper` to hold them"),
    list(args = list(time = c(0.2, 2, 15), diagnosed = c(TRUE, TRUE, FALSE), lower = 0.5), msg = "2 times outside the interval of the shift [0.5, 15] (right-censored ones below its end): set `lower` and `upper` to hold them"),
    list(args = list(terms = character()), msg = "`terms` must be distinct term names, at least one"),
    list(args = list(terms = c("Age", "Age")), msg = "`terms` must be distinct term names, at least one"),
    list(args = list(upper = 0), msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"),
    list(args = list(terms = c("(Intercept)", "Age", "gendermale")), msg = "the third term must be \"Age\" or \"Calendar\", not \"gendermale\""),
    list(args = list(terms = c("(Intercept)", "height", "Age")), msg = "unknown prior term \"height\""),
    list(args = list(terms = c("(Intercept)", "genderfemale", "Age")), msg = "the term \"genderfemale\": no person has gender \"female\""),
    list(args = list(terms = c("(Intercept)", "gendermale", "Age")), msg = "the prior terms \"(Intercept)\", \"gendermale\", \"Age\" are collinear"),
    list(args = list(covariates = cov[1:2, ]), msg = "`covariates` must be a data frame with one row per time"),
    list(args = list(covariates = cov[c("age", "gender")]), msg = "`covariates` lack column \"calendar\" for the term \"Calendar\""),
    list(args = list(priorOffset = -1), msg = "`priorOffset` must be a non-negative number")
  )
  for (case in cases) {
    args <- list(time = c(1, 2, 3), covariates = cov)
    args[names(case$args)] <- case$args
    expect_input_error(do.call(fitPrior, args), case$msg)
  }
})

test_that("times that end sharply stop the shift fit, saying why", {
  set.seed(17)
  t <- stats::runif(300, 0, 2)
  err <- expect_error(fitPrior(t, data.frame(age = rep(30, 300)), terms = "(Intercept)"),
                      class = "tarnwick_fit_error")
  expect_match(conditionMessage(err), paste0(
    "^the prior fit found no maximum: the shape rises without end \\([0-9.e+]+ when stopped\\), ",
    "as the times end sharply at some covariate values and the normalised prior term follows; ",
    "use fewer terms or more persons$"))
})
