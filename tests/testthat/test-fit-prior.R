# fitPrior(): against survival::survreg(dist = "weibull"), which fits the same
# model when the offset is 0, and recovery of the truth from simulated delays.

test_that("with offset 0 the fit is survreg's Weibull model, mapped as shape 1/scale, coef -beta/scale", {
  set.seed(11)
  atZero <- exampleModel()
  atZero$priorOffset <- 0
  d <- followed_delays(atZero, 800)
  terms <- names(atZero$priorCoef)
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = terms)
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

test_that("the prior with an offset is recovered from simulated delays", {
  set.seed(12)
  d <- followed_delays(exampleModel(), 3000)
  fit <- fitPrior(d$time, d$covariates, d$diagnosed, terms = names(d$truth)[-1],
                  priorOffset = 0.05)
  est <- c(priorShape = fit$priorShape, fit$priorCoef)
  z <- (est - d$truth) / fit$se[names(d$truth)]
  # 5 z-scores: all within 4 (chance of any beyond, 5 x 6e-5)
  expect_lt(max(abs(z)), 4)
  expect_identical(fit$priorOffset, 0.05)
  expect_output(print(fit), "shape 1.")
})

test_that("faulty input to fitPrior stops with its message", {
  cov <- data.frame(age = c(30, 40, 50), calendar = 10, gender = "male", region = "west",
                    trans = "sexual")
  cases <- list(
    list(args = list(time = c(1, -1, 2)), msg = "`time` must be a vector of non-negative finite numbers"),
    list(args = list(diagnosed = c(TRUE, FALSE)), msg = "`diagnosed` must be TRUE or FALSE, once or once per time"),
    list(args = list(diagnosed = FALSE), msg = "no person is diagnosed: the prior cannot be fitted"),
    list(args = list(time = c(0, 1, 2)), msg = "a diagnosed person has time 0, which has no density when `priorOffset` is 0"),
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
