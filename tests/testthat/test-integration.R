# Gauss-Kronrod 15-point nodes (non-negative half) and weights.
gk15_x <- c(0.991455371120812639, 0.949107912342758525, 0.864864423359769073,
            0.741531185599394440, 0.586087235467691130, 0.405845151377397167,
            0.207784955007898468, 0)
gk15_w <- c(0.022935322010529225, 0.063092092629978553, 0.104790010322250184,
            0.140653259715525919, 0.169004726639267903, 0.190350578064785410,
            0.204432940075298892, 0.209482141084727828)

# The first 15-point estimate of the integral of f over [a, b].
kronrod15 <- function(f, a, b) {
  h <- (b - a) / 2
  x <- c(-gk15_x[1:7], rev(gk15_x))
  wt <- c(gk15_w[1:7], rev(gk15_w))
  h * sum(wt * f(a + h + h * x))
}

# A person whose likelihood does not depend on w (no random effects, all time
# coefficients 0), so the weight is exp(l) exp(-h w^k) with h = exp(eta).
flat_person <- function(k = 1.5) {
  p <- layout_person()
  p$beta <- matrix(c(2, 0, 3, 0, 0))     # intercept-like columns only
  p$cd4Spec$colsAge <- c(2, 2, 2, 2)
  p$cd4Spec$colsCalendar <- c(2, 2, 2)
  p$cd4Spec$colsDTimeAge <- c(2, 2, 2, 2)
  p$cd4Spec$dm[, 1] <- 1
  p$vlSpec$colsAge <- c(2, 2, 2, 2)
  p$vlSpec$colsCalendar <- c(2, 2, 2)
  p$vlSpec$colsDTimeAge <- c(2, 2, 2, 2)
  p$vlSpec$colsLogDTimeAge <- c(2, 2, 2, 2)
  p$vlSpec$dm[, 1] <- 1
  p$reCov <- matrix(0, 5, 5)
  p$residCov <- diag(0.05, 5)
  p$y <- c(3, 3, 2, 2, 2) + c(0.1, -0.1, 0.2, 0, -0.2)
  p$priorCoef <- matrix(c(-0.5, 0.3, 0))
  p$priorOffset <- 0
  p$priorShape <- k
  p
}

test_that("integrals of a w-free likelihood match the Weibull closed forms", {
  for (k in c(1, 1.5, 3)) {
    p <- flat_person(k)
    l <- oracle_lmvn(p$y, c(3, 3, 2, 2, 2), p$residCov)
    h <- exp(-0.5)
    norm <- call_weight(IntegratePostW, 0, p, Inf)
    mean <- call_weight(IntegrateMeanPostW, 0, p, Inf)
    expect_gt(exp(l), 1)
    expect_equal(norm$value, exp(l) * gamma(1 + 1 / k) / h^(1 / k), tolerance = 2e-4)
    expect_equal(mean$value, exp(l) * gamma(2 / k) / (k * h^(2 / k)), tolerance = 2e-4)
    finite <- call_weight(IntegratePostW, 0, p, 2)
    # h w^k is gamma-distributed with shape 1/k under the normalised weight.
    expect_equal(finite$value, exp(l) * pgamma(h * 2^k, 1 / k) * gamma(1 + 1 / k) / h^(1 / k),
                 tolerance = 2e-4)
    expect_identical(c(norm$errorCode, mean$errorCode, finite$errorCode), c(0L, 0L, 0L))
  }
})

test_that("a tiny weight stops after the first 15-point rule, and the mean integrand is w times it", {
  p <- bundled_person()
  f <- function(w) call_weight(VPostW, w, p)
  norm <- call_weight(IntegratePostW, 0.5, p, 6)
  mean <- call_weight(IntegrateMeanPostW, 0.5, p, 6)
  expect_equal(norm$value, kronrod15(f, 0.5, 6), tolerance = 1e-13)
  expect_equal(mean$value, kronrod15(function(w) w * f(w), 0.5, 6), tolerance = 1e-13)
  expect_identical(norm$errorCode, 0L)
})

test_that("the result list has exactly its three typed elements", {
  r <- call_weight(IntegrateMeanPostW, 0, layout_person(), 1)
  expect_identical(names(attributes(r)), "names")
  expect_identical(names(r), c("value", "errorEstimate", "errorCode"))
  expect_identical(vapply(r, typeof, ""), c(value = "double", errorEstimate = "double",
                                             errorCode = "integer"))
  expect_identical(lengths(r, use.names = FALSE), c(1L, 1L, 1L))
})

test_that("limits: equal, descending, infinite and NaN", {
  p <- flat_person()
  broken <- p
  broken$priorDesign <- matrix(1, 1, 2)
  zero <- list(value = 0, errorEstimate = 0, errorCode = 0L)
  expect_identical(call_weight(IntegratePostW, 2, broken, 2), zero)
  expect_identical(call_weight(IntegrateMeanPostW, -Inf, broken, -Inf), zero)
  up <- call_weight(IntegratePostW, 0.5, p, 3)
  down <- call_weight(IntegratePostW, 3, p, 0.5)
  expect_equal(down$value, -up$value, tolerance = 1e-12)
  for (f in list(IntegratePostW, IntegrateMeanPostW)) {
    expect_cpp_error(call_weight(f, NaN, broken, 5), "integration limit 'lower' is NaN",
                     "std::invalid_argument")
    expect_cpp_error(call_weight(f, 0, broken, NA), "integration limit 'upper' is NaN",
                     "std::invalid_argument")
    expect_cpp_error(call_weight(f, NaN, broken, NaN), "integration limit 'lower' is NaN",
                     "std::invalid_argument")
  }
})

test_that("a zero integrand gives an exact zero", {
  p <- layout_person()
  p$y <- p$y + 100
  expect_identical(call_weight(IntegratePostW, 0, p, 5),
                   list(value = 0, errorEstimate = 0, errorCode = 0L))
})

test_that("an integrand that fails at some point ends the call with its error", {
  # The covariance loses positive definiteness where |DTime + w| < 1 on the first row.
  p <- layout_person()
  p$reCov <- diag(c(0, 0, 0, 1, 0))
  p$residCov <- diag(c(-1 + 0.2, 1, 1, 1, 1))
  p$reData$DTime[1] <- 0
  p$reData$Consr[2] <- 0
  expect_true(is.finite(call_weight(PostW, 3, p)))
  # NaN covariances below w = -0.013 also print the symmetry warning; keep it off the log.
  capture.output(type = "message",
                 expect_cpp_error(call_weight(IntegratePostW, -0.5, p, 5),
                                  "chol(): decomposition failed", "std::runtime_error"))
  expect_identical(call_weight(IntegratePostW, 2, p, 5)$errorCode, 0L)
})
