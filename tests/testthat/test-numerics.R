test_that("Lspline gives the basis of the worked examples and special values", {
  k <- c(25, 35, 45)
  expect_identical(Lspline(c(10, 30, 50), k),
                   rbind(c(10, 0, 0, 0), c(25, 5, 0, 0), c(25, 10, 10, 5)))
  expect_identical(Lspline(35, k), rbind(c(25, 10, 0, 0)))
  expect_identical(Lspline(c(Inf, -Inf), k), rbind(c(25, 10, 10, Inf), c(-Inf, 0, 0, 0)))
  special <- Lspline(c(NA, NaN, 30), k)
  expect_true(all(is.na(special[1, ])) && !any(is.nan(special[1, ])))
  expect_true(all(is.nan(special[2, ])))
  expect_identical(special[3, ], c(25, 5, 0, 0))
  expect_identical(dim(Lspline(numeric(), k)), c(0L, 4L))
  expect_identical(Lspline(c(10, 40), 25), rbind(c(10, 0), c(25, 15)))
  expect_null(dimnames(Lspline(1, k)))
})

test_that("Lspline follows the comparison rules for odd knots", {
  x <- c(-3, 10, 30, 50)
  nan_knot <- Lspline(x, c(25, NaN, 45))
  expect_true(all(is.nan(nan_knot[, 2:3])))
  expect_identical(nan_knot[, c(1, 4)], oracle_lspline(x, c(25, NaN, 45))[, c(1, 4)])
  # Knots out of order give a zero middle column.
  expect_identical(Lspline(x, c(35, 25))[, 2], c(0, 0, 0, 0))
  set.seed(1)
  v <- runif(50, -10, 80)
  b <- Lspline(v, c(16, 22, 60))
  expect_equal(rowSums(b), v, tolerance = 1e-12)
  expect_identical(b, oracle_lspline(v, c(16, 22, 60)))
})

test_that("Lspline refuses an empty knot vector", {
  expect_cpp_error(Lspline(1:3, numeric()), "Lspline(): 'knots' must hold at least one knot",
                   "std::invalid_argument")
})

test_that("GetLogMVNPdf gives the worked values", {
  expect_identical(GetLogMVNPdf(numeric(), numeric(), matrix(0, 0, 0)), 0)
  expect_identical(GetLogMVNPdf(c(1, 2, 3), c(1, 2, 3), diag(3)), 3 * -0.9189385332046727)
  expect_equal(GetLogMVNPdf(3, 1, matrix(4)), -2.112085713764618, tolerance = 1e-15)
  set.seed(2)
  a <- matrix(rnorm(36), 6)
  s <- crossprod(a) + diag(6)
  x <- rnorm(6)
  mu <- rnorm(6)
  expect_equal(GetLogMVNPdf(x, mu, s), oracle_lmvn(x, mu, s), tolerance = 1e-12)
})

test_that("GetLogMVNPdf reads the upper triangle and warns on the console when asymmetric", {
  s <- matrix(c(2, 0.5, 0.1, 0.5, 2, 0.2, 0.1, 0.2, 2), 3)
  lopsided <- s
  lopsided[3, 1] <- 5
  out <- capture.output(v <- GetLogMVNPdf(1:3, numeric(3), lopsided), type = "message")
  with_dependency_wording("RcppArmadillo", expect_identical(
    out, c("", "warning: chol(): given matrix is not symmetric")))
  expect_identical(v, GetLogMVNPdf(1:3, numeric(3), s))
})

test_that("GetLogMVNPdf reports errors in step order", {
  cases <- list(
    list(x = 1:3, mu = 1:2, sigma = matrix(1, 2, 3),
         msg = "chol(): given matrix must be square sized", cls = "std::logic_error"),
    list(x = 1:3, mu = 1:2, sigma = matrix(c(1, 2, 2, 1), 2),
         msg = "chol(): decomposition failed", cls = "std::runtime_error"),
    list(x = 1:3, mu = 1:2, sigma = diag(3),
         msg = "subtraction: incompatible matrix dimensions: 3x1 and 2x1", cls = "std::logic_error"),
    list(x = 1:2, mu = 1:2, sigma = diag(3),
         msg = "GetLogMVNPdf(): incompatible matrix dimensions: 3x3 and 2x1",
         cls = "std::logic_error")
  )
  for (case in cases)
    expect_cpp_error(GetLogMVNPdf(case$x, case$mu, case$sigma), case$msg, case$cls)
})

test_that("GetLogMVNPdf agrees with the serial sum for large orders", {
  n <- 400
  s <- diag(seq(0.5, 3, length.out = n))
  x <- seq(-1, 1, length.out = n)
  expect_equal(GetLogMVNPdf(x, numeric(n), s), oracle_lmvn(x, numeric(n), s), tolerance = 1e-10)
})

# Three censored values: the trivariate route (one Gauss-Kronrod integral of
# bivariate probabilities) on X = A u + e, u ~ N(0, I), e ~ N(0, diag(d)),
# against mvtnorm's deterministic trivariate method (TVPACK at 1e-14 absolute)
# where P is not small, the Gauss-Hermite rule (its own relError in the band)
# and, in the slow tier, pmvnorm at abseps 1e-12 (its error estimate, doubled,
# in the band). `certified`: whether the route takes the case or leaves it to
# the rule.
trivariate_cases <- local({
  weak <- rbind(c(0.5, 0.2, 0), c(0.5, 0, 0.2), c(0.5, 0.1, 0.1))
  strong <- rbind(c(2, 0.3, 0), c(2, 0, 0.3), c(2, 0.2, 0.2))  # correlations about 0.97
  mixed <- rbind(c(1, 0, 0), c(-1, 0.5, 0), c(0.3, -1, 0.2))
  opposed <- rbind(c(1, 0, 0), c(0.5, 2, 0), c(0.5, -2, 0))
  ones <- cbind(c(1, 1, 1), 0, 0)
  list(
    list("weak correlations", weak, 1, c(1.5, 0.8, 0.9), TRUE),
    list("correlations near 0.97", strong, 0.1, c(0, 0.5, -0.3), TRUE),
    list("negative correlations", mixed, 0.5, c(0.2, -0.4, 1), TRUE),
    list("P near 1e-16, strongly correlated", strong, 0.1, c(-16, -15, -17), TRUE),
    list("one bound far above", mixed, 0.5, c(0, -0.5, 12), TRUE),
    list("all bounds far above", weak, 1, c(9, 9, 9), TRUE),
    list("a conditional correlation near -1", opposed, c(1, 0.01, 0.01), c(0.5, 0.3, 0.2), TRUE),
    # the conditional probabilities near 1e-9: too few digits in the bivariate rule
    list("P near 1e-12, weakly correlated", weak, 1, c(-5, -5, -5), FALSE),
    list("a correlation within 1e-8 of 1", ones, 1e-8, c(0, 0.1, 0.2), FALSE))
})

test_that("the trivariate route is within its relError of TVPACK and the rule", {
  for (case in trivariate_cases) {
    a <- case[[2]]
    d <- rep_len(case[[3]], 3)
    b <- case[[4]]
    s <- a %*% t(a) + diag(d)
    got <- trivariateLogCdf(b, s, 5e-9)
    rule <- censoredLogProbability(b, a, sqrt(d), numeric(3), diag(3), 5e-9, FALSE)
    both <- censoredLogProbability(b, a, sqrt(d), numeric(3), diag(3), 5e-9, TRUE)
    expect_identical(got[3] == 1, case[[5]], info = case[[1]])
    if (!case[[5]]) {
      # refused: no value, and the engine's answer is the rule's
      expect_identical(got[1:2], c(NaN, 0), info = case[[1]])
      expect_identical(both, rule, info = case[[1]])
      next
    }
    # the engine's route: the same, its covariance rebuilt from the rule's factor
    expect_equal(both[1], got[1], tolerance = 1e-12, info = case[[1]])
    expect_equal(both[2], got[2], tolerance = 1e-6, info = case[[1]])
    expect(got[2] > 0 && got[2] <= 5e-9, sprintf("%s: relError %.3g", case[[1]], got[2]))
    # where two values are nearly opposite given the third the rule does not reach
    # its target (4.7e-5 off; unfinished_cases below): TVPACK, and pmvnorm in the slow
    # tier, judge that case
    if (case[[1]] != "a conditional correlation near -1") {
      gap <- abs(expm1(got[1] - rule[1]))
      expect(gap <= got[2] + rule[2] + 1e-12, sprintf("%s: %.3g from the rule, errors %.3g and %.3g",
                                                      case[[1]], gap, got[2], rule[2]))
    }
    if (got[1] > log(1e-6)) {
      tvpack <- mvtnorm::pmvnorm(upper = b, sigma = s, algorithm = mvtnorm::TVPACK(abseps = 1e-14))
      gap <- abs(expm1(got[1] - log(tvpack[1])))
      expect(gap <= got[2] + 1e-13 / tvpack[1],
             sprintf("%s: %.3g from TVPACK, relError %.3g", case[[1]], gap, got[2]))
    }
  }
})

test_that("the trivariate route is within its relError of pmvnorm", {
  skip_unless_slow()  # references of up to 1e7 lattice points
  for (case in Filter(function(case) case[[5]], trivariate_cases)) {
    a <- case[[2]]
    b <- case[[4]]
    s <- a %*% t(a) + diag(rep_len(case[[3]], 3))
    got <- trivariateLogCdf(b, s, 5e-9)
    lattice <- with_seed(1, mvtnorm::pmvnorm(
      upper = b, sigma = s,
      algorithm = mvtnorm::GenzBretz(maxpts = 1e7, abseps = 1e-12, releps = 0)))
    gap <- abs(expm1(got[1] - log(lattice[1])))
    band <- got[2] + 2 * attr(lattice, "error") / lattice[1] + 1e-12
    expect(gap <= band, sprintf("%s: %.3g from pmvnorm, band %.3g", case[[1]], gap, band))
  }
})

test_that("the trivariate route holds a tighter target, and draws no random numbers", {
  a <- rbind(c(1, 0, 0), c(-1, 0.5, 0), c(0.3, -1, 0.2))
  s <- a %*% t(a) + diag(0.5, 3)
  b <- c(0.2, -0.4, 1)
  tvpack <- mvtnorm::pmvnorm(upper = b, sigma = s, algorithm = mvtnorm::TVPACK(abseps = 1e-15))
  set.seed(11)
  before <- .Random.seed
  for (target in c(1e-4, 5e-9, 1e-12)) {
    got <- trivariateLogCdf(b, s, target)
    expect(got[3] == 1 && got[2] <= target, sprintf("target %g: relError %.3g", target, got[2]))
    expect(abs(expm1(got[1] - log(tvpack[1]))) <= got[2] + 1e-14, sprintf("target %g", target))
    expect_identical(trivariateLogCdf(b, s, target), got)
  }
  expect_identical(.Random.seed, before)
})

# Three to seven values where the rule does not reach its target (pairs of
# values nearly opposite given a shared effect with small residuals, and a
# prior cut off steeply by limits far inside it): the rule gives up, and its
# last differences had reported 2 to 12 times less than its error against
# pmvnorm (5.6e-4 for 4.6e-5, 3.3e-3 for 4.9e-4, 5.1e-3 for 4.5e-3, 3.3e-2 for
# 1.7e-2, and 4.7e-5 for 1.2e-5 on the trivariate table's case near -1).
# pmvnorm at abseps 1e-12, its error estimate doubled in the band.
unfinished_cases <- local({
  opposed <- function(second, third) cbind(0.5, second, third)
  list(
    list("five opposed, residual sd 0.065", c(0.0255, 0.637, -0.00684, 0.569, 0.787),
         opposed(c(1.92, -2.05, 1.97, -2.04, 1.99), c(-0.022, 0.0118, 0.00528, 0.0614, 0.0801)),
         0.0647, diag(3)),
    list("seven opposed, residual sd 0.017", c(0.89, 0.256, 1.66, 2.2, 1.75, 2.58, 0.152),
         opposed(c(1.94, -2.04, 1.96, -2, 1.97, -2.03, 2.03),
                 c(0.0797, 0.0297, -0.0206, 0.0461, -0.0503, 0.036, 0.0616)),
         0.0166, diag(3)),
    list("four opposed, P near 2e-3", c(-1.44, -0.438, -0.648, -0.32),
         opposed(c(2.11, -2.04, 1.94, -1.98), c(-0.0205, 0.0148, 0.0729, -0.0583)),
         0.0512, diag(3)),
    list("four cut off steeply", c(-5.1, -3.14, -1.24, -6.41),
         matrix(c(3, 0.42, -1.92, 0.901, 2.59, 0.592, 2.05, -1.58, 2.38, 2.89, 1.8, 6.11), 4),
         0.145, matrix(c(0.42, -0.0319, 0.301, -0.0319, 0.138, 0.0395, 0.301, 0.0395, 0.643), 3)),
    list("three, a conditional correlation near -1", c(0.5, 0.3, 0.2),
         rbind(c(1, 0, 0), c(0.5, 2, 0), c(0.5, -2, 0)), c(1, 0.1, 0.1), diag(3)))
})

test_that("the rule's relError bounds its error where it does not reach its target", {
  skip_unless_slow()  # references of 2e7 lattice points
  for (case in unfinished_cases) {
    b <- case[[2]]
    z <- case[[3]]
    sd <- rep_len(case[[4]], length(b))
    got <- censoredLogProbability(b, z, sd, numeric(3), case[[5]], 5e-9, FALSE)
    expect(is.finite(got[1]) && got[2] > 5e-9, sprintf("%s: relError %.3g", case[[1]], got[2]))
    lattice <- with_seed(1, mvtnorm::pmvnorm(
      upper = b, sigma = z %*% case[[5]] %*% t(z) + diag(sd^2),
      algorithm = mvtnorm::GenzBretz(maxpts = 2e7, abseps = 1e-12, releps = 0)))
    gap <- abs(expm1(got[1] - log(lattice[1])))
    band <- got[2] + 2 * attr(lattice, "error") / lattice[1] + 1e-12
    expect(gap <= band, sprintf("%s: %.3g from pmvnorm, relError %.3g, band %.3g", case[[1]], gap,
                                got[2], band))
  }
})

test_that("the trivariate route refuses what it cannot certify", {
  cases <- list(
    list("not positive definite", c(0, 0, 0), matrix(c(1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1), 3)),
    list("a zero variance", c(0, 0, 0), diag(c(1, 0, 1))),
    list("an infinite bound", c(0, Inf, 0), diag(3)),
    list("a target below the rounding", c(0, 0, 0), diag(3) + 0.5, 1e-16))
  for (case in cases) {
    target <- if (length(case) > 3) case[[4]] else 5e-9
    expect_identical(trivariateLogCdf(case[[2]], case[[3]], target), c(NaN, 0, 0),
                     info = case[[1]])
  }
})
