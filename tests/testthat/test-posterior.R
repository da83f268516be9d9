test_that("the weight matches the plain-R computation on the bundled and layout persons", {
  for (p in list(bundled_person(), layout_person())) {
    ws <- c(0, 0.3, 1.7, 4, 9.5)
    got <- call_weight(VPostW, ws, p)
    want <- vapply(ws, oracle_weight, 0, p = p)
    expect_equal(got, want, tolerance = 1e-10)
  }
})

test_that("the stacked mean puts viral load rows first and CD4 coefficients first", {
  # With no random effects and unit residual variances, moving y_i by one changes
  # the log weight by -(y_i - mu_i) - 1/2, which recovers the stacked mean.
  p <- layout_person()
  p$reCov <- matrix(0, 5, 5)
  p$residCov <- diag(5)
  w <- 0.4
  base <- log(call_weight(PostW, w, p))
  mu <- vapply(1:5, function(i) {
    q <- p
    q$y[i] <- q$y[i] + 1
    p$y[i] + 0.5 + (log(call_weight(PostW, w, q)) - base)
  }, 0)
  xc <- oracle_design("cd4", p$cd4Spec, p$cd4Data, w)   # 3 x 2
  xv <- oracle_design("vl", p$vlSpec, p$vlData, w)      # 2 x 3
  expect_equal(mu[1:2], drop(xv %*% p$beta[3:5]), tolerance = 1e-9)
  expect_equal(mu[3:5], drop(xc %*% p$beta[1:2]), tolerance = 1e-9)
})

test_that("the prior term and numeric outcomes come back as values", {
  p <- layout_person()
  q <- p
  q$priorShape <- 2
  l <- oracle_lmvn(p$y, oracle_mean(p, -0.1), oracle_cov(p, -0.1))
  expect_equal(call_weight(PostW, -q$priorOffset, q), exp(l), tolerance = 1e-12)  # prior term 0
  far <- p
  far$y <- p$y + 40                                   # log likelihood far below -745
  expect_identical(call_weight(PostW, 1, far), 0)
  expect_true(is.nan(call_weight(PostW, -0.105, p)))  # negative base, non-integer shape
})

test_that("a failing evaluation reports the first failing step", {
  p <- layout_person()
  broken_designs <- function(q) { q$cd4Spec <- list(x = 1); q }
  cases <- list(
    list(set = function(q) { q$priorDesign <- matrix(1:2, 1); broken_designs(q) },
         msg = "Mat::operator(): index out of bounds", cls = "std::out_of_range"),
    list(set = function(q) { q$priorDesign <- matrix(0, 0, 3); q },
         msg = "Mat::operator(): index out of bounds", cls = "std::out_of_range"),
    list(set = function(q) { q$priorDesign <- matrix(1, 2, 3); broken_designs(q) },
         msg = "as_scalar(): expected 1x1 matrix; got 2x1", cls = "std::out_of_range"),
    list(set = function(q) { q$priorCoef <- matrix(1, 3, 2); q },
         msg = "as_scalar(): expected 1x1 matrix; got 1x2", cls = "std::out_of_range"),
    list(set = function(q) { q$priorCoef <- matrix(1, 4, 1); broken_designs(q) },
         msg = "matrix multiplication: incompatible matrix dimensions: 1x3 and 4x1",
         cls = "std::logic_error"),
    list(set = broken_designs,
         msg = "Index out of bounds: [index='dm'].", cls = "Rcpp::index_out_of_bounds"),
    list(set = function(q) { q$beta <- matrix(1, 4, 1); q },
         msg = "matrix multiplication: incompatible matrix dimensions: 5x5 and 4x1",
         cls = "std::logic_error"),
    list(set = function(q) { q$beta <- matrix(1, 5, 2); q },
         msg = "Mat::init(): requested size is not compatible with column vector layout",
         cls = "std::logic_error"),
    list(set = function(q) { q$reCov <- diag(4); q },
         msg = "matrix multiplication: incompatible matrix dimensions: 4x4 and 5x5",
         cls = "std::logic_error"),
    list(set = function(q) { q$reCov <- matrix(0, 4, 5); q },
         msg = "matrix multiplication: incompatible matrix dimensions: 5x5 and 4x5",
         cls = "std::logic_error"),
    list(set = function(q) { q$residCov <- diag(4); q },
         msg = "addition: incompatible matrix dimensions: 5x5 and 4x4", cls = "std::logic_error"),
    list(set = function(q) { q$y <- 1:4; q },
         msg = "subtraction: incompatible matrix dimensions: 4x1 and 5x1", cls = "std::logic_error"),
    list(set = function(q) { q$residCov <- -diag(5); q },
         msg = "chol(): decomposition failed", cls = "std::runtime_error")
  )
  for (case in cases) {
    q <- case$set(p)
    expect_cpp_error(call_weight(PostW, 0.5, q), case$msg, case$cls, info = case$msg)
    expect_cpp_error(call_weight(VPostW, c(0.5, 1), q), case$msg, case$cls, info = case$msg)
  }
})

test_that("an empty template block contributes no rows", {
  p <- layout_person()
  p$vlSpec <- list(dm = matrix(0, 0, 3))
  p$vlData <- data.frame()
  p$y <- p$y[3:5]
  p$reSpec$dm <- p$reSpec$dm[3:5, ]
  p$reData <- p$reData[3:5, ]
  p$residCov <- p$residCov[3:5, 3:5]
  expect_equal(call_weight(PostW, 0.7, p), oracle_weight(0.7, p), tolerance = 1e-10)
})

test_that("VPostW evaluates each element like PostW and returns a plain vector", {
  p <- layout_person()
  ws <- c(0.2, 3, 0.2)
  v <- call_weight(VPostW, ws, p)
  expect_identical(v, vapply(ws, function(w) call_weight(PostW, w, p), 0))
  expect_identical(v[1], v[3])
  expect_null(attributes(call_weight(VPostW, matrix(ws, 1), p)))
  broken <- p
  broken$priorDesign <- matrix(1, 1, 2)
  expect_identical(call_weight(VPostW, numeric(), broken), numeric())
})

test_that("evaluation leaves its inputs as they were", {
  p <- bundled_person()
  before <- deep_copy(p)
  first <- call_weight(PostW, 1.5, p)
  expect_identical(call_weight(PostW, 1.5, p), first)
  expect_unchanged(p, before)
})
