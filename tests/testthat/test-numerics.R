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
