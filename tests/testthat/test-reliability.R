# Bad inputs that once crossed the library unsafely, found by tools/fuzz.R.

# A call that records its own evaluation in `seen` and then fails.
tripwire <- function(seen) as.call(list(function() { seen$hit <- TRUE; stop("evaluated") }))

# R's own error for `f(value)`, the text the library must pass on unchanged.
r_error_of <- function(f, value) conditionMessage(tryCatch(f(value), error = identity))

test_that("symbols, calls and byte code given as lists or data frames are not evaluated", {
  p <- layout_person()
  seen <- new.env()
  code <- compiler::compile(quote(stop("evaluated")))
  cases <- list(
    list(arg = "cd4Spec", value = tripwire(seen), cpp = "Object was created without names."),
    list(arg = "reSpec", value = quote(tarnwick_unbound_symbol),
         cpp = "Object was created without names."),
    list(arg = "vlSpec", value = code, r = r_error_of(as.list, code)),
    list(arg = "cd4Data", value = tripwire(seen), r = r_error_of(as.data.frame, tripwire(seen))),
    list(arg = "vlData", value = quote(tarnwick_unbound_symbol),
         r = r_error_of(as.data.frame, quote(tarnwick_unbound_symbol))),
    list(arg = "reData", value = code, r = r_error_of(as.list, code)))
  for (case in cases) for (f in list(PostW, VPostW, IntegratePostW)) {
    q <- p
    q[case$arg] <- list(case$value)
    call <- function() do.call(f, c(list(0.5), if (identical(f, IntegratePostW)) list(1),
                                    inputs_of(q)), quote = TRUE)
    if (!is.null(case$cpp)) {
      expect_cpp_error(call(), case$cpp, "Rcpp::index_out_of_bounds", info = case$arg)
    } else {
      cond <- condition_of(call())
      expect_identical(conditionMessage(cond), case$r, info = case$arg)
      expect_false(inherits(cond, "C++Error"), info = case$arg)
    }
    expect_null(seen$hit, info = case$arg)
  }
})

test_that("a classed value that is no list is refused as a list or data frame", {
  p <- layout_person()
  cases <- list(
    list(arg = "cd4Data", value = structure(c(DTime = 1, Age = 30, Calendar = 15),
                                            class = "data.frame"), type = "double"),
    list(arg = "reData", value = structure(c(DTime = 1L, Consc = 0L, Consr = 1L),
                                           class = "data.frame"), type = "integer"),
    list(arg = "vlData", value = structure(c(DTime = "1"), class = "data.frame"),
         type = "character"),
    # as.list() of such a value returns it unclassed, still not a list.
    list(arg = "cd4Spec", value = structure(c(dm = 1), class = "data.frame"), type = "double"),
    list(arg = "reSpec", value = structure(c(dm = TRUE), class = "data.frame"),
         type = "logical"))
  for (case in cases) for (f in list(PostW, VPostW, IntegrateMeanPostW)) {
    q <- p
    q[case$arg] <- list(case$value)
    before <- deep_copy(q)
    expect_cpp_error(
      do.call(f, c(list(0.5), if (identical(f, IntegrateMeanPostW)) list(1), inputs_of(q))),
      sprintf("Not compatible with requested type: [type=%s; target=list].", case$type),
      "Rcpp::not_compatible", info = case$arg)
    expect_unchanged(q, before)
  }
})

test_that("the list check keeps the argument order of the conversions", {
  p <- layout_person()
  q <- p
  q$cd4Data <- structure(c(DTime = 1), class = "data.frame")
  q$residCov <- "a"
  expect_cpp_error(call_weight(PostW, 0.5, q),
                   "Not compatible with requested type: [type=double; target=list].",
                   "Rcpp::not_compatible")
  q <- p
  q$reCov <- "a"
  q$cd4Spec <- quote(tarnwick_unbound_symbol)
  expect_cpp_error(do.call(PostW, c(list(0.5), inputs_of(q)), quote = TRUE),
                   "Not compatible with requested type: [type=character; target=double].",
                   "Rcpp::not_compatible")
  # A list and a data frame still pass unchanged; a named vector still goes through as.list.
  q <- p
  q$reSpec <- unlist(p$reSpec[-1])
  expect_cpp_error(call_weight(PostW, 0.5, q), "Index out of bounds: [index='dm'].",
                   "Rcpp::index_out_of_bounds")
  expect_equal(call_weight(PostW, 0.5, p), oracle_weight(0.5, p), tolerance = 1e-10)
})
