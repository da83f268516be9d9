test_that("the six interface routines come first, in order, then the internal ones", {
  routines <- getDLLRegisteredRoutines("tarnwick")
  calls <- routines$.Call
  arities <- unname(vapply(calls, `[[`, 0L, "numParameters"))
  expect_identical(names(calls)[1:6], c("_tarnwick_Lspline", "_tarnwick_GetLogMVNPdf",
                                        "_tarnwick_PostW", "_tarnwick_VPostW",
                                        "_tarnwick_IntegratePostW",
                                        "_tarnwick_IntegrateMeanPostW"))
  expect_identical(arities[1:6], c(2L, 3L, 15L, 15L, 16L, 16L))
  internal <- c(`_tarnwick_ModelConstants` = 0L, `_tarnwick_RebuildDesign` = 4L,
                `_tarnwick_LogPostW` = 16L, `_tarnwick_SummarisePosterior` = 21L,
                `_tarnwick_SetThreads` = 1L, `_tarnwick_PriorQuantiles` = 5L)
  expect_identical(stats::setNames(arities[-(1:6)], names(calls)[-(1:6)]), internal)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  # Only registered names resolve: dynamic symbol lookup is off.
  expect_true(is.loaded("_tarnwick_PostW", PACKAGE = "tarnwick"))
  expect_false(is.loaded("R_init_tarnwick", PACKAGE = "tarnwick"))
  expect_error(.Call("_tarnwick_Nothing", PACKAGE = "tarnwick"), "not available")
})

test_that("argument conversions fail with Rcpp's texts and classes", {
  p <- layout_person()
  cases <- list(
    list(f = PostW, arg = 1, value = c(1, 2),
         msg = "Expecting a single value: [extent=2].", cls = "Rcpp::not_compatible"),
    list(f = PostW, arg = 1, value = NULL,
         msg = "Expecting a single value: [extent=0].", cls = "Rcpp::not_compatible"),
    list(f = PostW, arg = 1, value = "a",
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = PostW, arg = 2, value = list(1, 2),
         msg = "Not compatible with requested type: [type=list; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = PostW, arg = 7, value = c(1, 2), msg = "Not a matrix.", cls = "Rcpp::not_a_matrix"),
    list(f = PostW, arg = 7, value = NULL,
         msg = "Not compatible with requested type: [type=NULL; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = PostW, arg = 4, value = numeric(),
         msg = "Expecting a single value: [extent=0].", cls = "Rcpp::not_compatible"),
    list(f = VPostW, arg = 1, value = "a",
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = IntegratePostW, arg = 2, value = 1:2,
         msg = "Expecting a single value: [extent=2].", cls = "Rcpp::not_compatible"),
    list(f = IntegrateMeanPostW, arg = 16, value = matrix("a"),
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = Lspline, arg = 2, value = NULL,
         msg = "Not compatible with requested type: [type=NULL; target=double].",
         cls = "Rcpp::not_compatible"),
    list(f = GetLogMVNPdf, arg = 3, value = 1:4, msg = "Not a matrix.", cls = "Rcpp::not_a_matrix")
  )
  base_args <- function(f) {
    if (identical(f, Lspline)) return(list(1, 25))
    if (identical(f, GetLogMVNPdf)) return(list(1, 1, diag(1)))
    lead <- if (identical(f, IntegratePostW) || identical(f, IntegrateMeanPostW)) list(0, 1) else list(0.5)
    c(lead, inputs_of(p))
  }
  for (case in cases) {
    args <- base_args(case$f)
    args[case$arg] <- list(case$value)
    expect_cpp_error(do.call(case$f, args), case$msg, case$cls)
  }
})

test_that("the first bad argument in order is the one reported", {
  p <- layout_person()
  args <- c(list("a"), inputs_of(p))
  args$y <- list()
  args$beta <- 1
  expect_cpp_error(do.call(PostW, args),
                   "Not compatible with requested type: [type=character; target=double].",
                   "Rcpp::not_compatible")
  args[[1]] <- 0.5
  expect_cpp_error(do.call(PostW, args),
                   "Not compatible with requested type: [type=list; target=double].",
                   "Rcpp::not_compatible")
  expect_cpp_error(GetLogMVNPdf(1, "a", 1),
                   "Not compatible with requested type: [type=character; target=double].",
                   "Rcpp::not_compatible")
})

test_that("the condition carries message, call and cppstack", {
  cond <- condition_of(GetLogMVNPdf(1:3, 1:2, diag(3)))
  expect_named(unclass(cond), c("message", "call", "cppstack"))
  expect_true(inherits(tryCatch(GetLogMVNPdf("a", 1, 1), `C++Error` = function(e) e), "C++Error"))
})

test_that("logical, integer and raw values are coerced to double", {
  p <- layout_person()
  want <- call_weight(PostW, 0.5, p)
  q <- p
  q$y <- c(4L, 4L, 20L, 19L, 18L)
  q$priorShape <- TRUE
  r <- p
  r$y <- c(4, 4, 20, 19, 18)
  r$priorShape <- 1
  expect_identical(call_weight(PostW, 0.5, q), call_weight(PostW, 0.5, r))
  expect_identical(Lspline(as.raw(c(10, 40)), 25L), Lspline(c(10, 40), 25))
  expect_true(is.finite(want))
})

test_that("lists and data frames pass through as.list and as.data.frame", {
  p <- layout_person()
  want <- call_weight(PostW, 0.5, p)
  q <- p
  q$reSpec <- unlist(p$reSpec[-1])   # named numeric vector: becomes a list, but loses "dm"
  expect_cpp_error(call_weight(PostW, 0.5, q), "Index out of bounds: [index='dm'].",
                   "Rcpp::index_out_of_bounds")
  q <- p
  q$cd4Data <- as.list(p$cd4Data)    # a plain list becomes a data frame
  expect_identical(call_weight(PostW, 0.5, q), want)
  q <- p
  q$reData <- as.list(p$reData)
  q$cd4Spec <- data.frame(id = 1:3)  # a data frame is a list already
  q$cd4Spec$dm <- p$cd4Spec$dm
  expect_cpp_error(call_weight(PostW, 0.5, q), "Index out of bounds: [index='colsDTime'].",
                   "Rcpp::index_out_of_bounds")
  # R's own error from as.data.frame passes unchanged.
  q <- p
  q$vlData <- function() 1
  cond <- condition_of(call_weight(PostW, 0.5, q))
  expect_match(conditionMessage(cond), "cannot coerce class")
  expect_false(inherits(cond, "C++Error"))
  expect_true(inherits(cond, "error"))
})

test_that("every call enters and leaves the random-number scope, on failure too", {
  if (exists(".Random.seed", envir = globalenv())) {
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
  }
  suppressWarnings(rm(".Random.seed", envir = globalenv()))
  expect_error(GetLogMVNPdf("a", 1, 1))
  expect_true(exists(".Random.seed", envir = globalenv()))
})

test_that("no routine modifies its matrix, vector, list or data frame arguments", {
  p <- layout_person()
  before <- deep_copy(p)
  call_weight(PostW, 0.5, p)
  call_weight(VPostW, c(0.1, 2), p)
  call_weight(IntegratePostW, 0, p, 3)
  call_weight(IntegrateMeanPostW, 0, p, 3)
  expect_unchanged(p, before)
  x <- c(1, 2)
  sigma <- matrix(c(2, 1, 1, 2), 2)
  v <- c(NA, 30)
  k <- c(25, 35)
  snap <- deep_copy(list(x, sigma, v, k))
  GetLogMVNPdf(x, x, sigma)
  Lspline(v, k)
  expect_unchanged(list(x, sigma, v, k), snap)
})
