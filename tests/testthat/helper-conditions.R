# Captures the condition a call ends in.
condition_of <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

# The dependency that words a C++ error text: Rcpp's exception classes are
# Rcpp's, the library's own texts name their function, the rest Armadillo's.
wording_of <- function(message, class) {
  if (startsWith(class, "Rcpp::")) return("Rcpp")
  own <- c("GetLogMVNPdf()", "Lspline()", "integration limit", "kind must be")
  if (any(startsWith(message, own))) NULL else "RcppArmadillo"
}

# The call fails with exactly `message` and a condition of class
# (`class`, "C++Error", "error", "condition").
expect_cpp_error <- function(object, message, class, info = message) {
  cond <- condition_of(object)
  expect(!is.null(cond), sprintf("no error; expected '%s'", info))
  if (is.null(cond)) return(invisible(NULL))
  dependency <- wording_of(message, class)
  if (is.null(dependency)) {
    expect_identical(conditionMessage(cond), message, info = info)
  } else {
    with_dependency_wording(dependency,
                            expect_identical(conditionMessage(cond), message, info = info))
  }
  expect_identical(class(cond), c(class, "C++Error", "error", "condition"), info = info)
  invisible(cond)
}

# The call stops with an input error of the package with exactly `message`.
expect_input_error <- function(object, message) {
  cond <- expect_error(object, class = "tarnwick_input_error", info = message)
  if (!is.null(cond)) expect_identical(conditionMessage(cond), message)
}

# Deep copy, so a write through a view of R's storage shows in identical().
deep_copy <- function(x) unserialize(serialize(x, NULL))

expect_unchanged <- function(after, before) {
  expect_true(identical(after, before, num.eq = FALSE, single.NA = FALSE,
                        attrib.as.set = FALSE))
}

# `code` with the warning that persons lie outside the fitted data muffled:
# simulated persons now and then do, which the tests using this do not judge.
without_extrapolation_warning <- function(code) {
  withCallingHandlers(code, tarnwick_extrapolation_warning = function(w)
    invokeRestart("muffleWarning"))
}
