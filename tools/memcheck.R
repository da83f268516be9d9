# Helper of tools/memcheck.sh, run from the package root.
#
#   memcheck.R suite LIB [FILTER]   the tests (those matching FILTER), e.g. under valgrind
#   memcheck.R gctorture LIB        allocating calls under gctorture(TRUE)
#
# Exit status 1 on a failed test or a result that differs under torture.
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
lib <- normalizePath(args[2])
.libPaths(c(lib, .libPaths()))

if (identical(mode, "suite")) {
  filter <- if (length(args) >= 3 && nzchar(args[3])) args[3] else NULL
  results <- testthat::test_dir("tests/testthat", package = "tarnwick", filter = filter,
                                load_package = "installed", stop_on_failure = FALSE,
                                reporter = "summary")
  df <- as.data.frame(results)
  failed <- sum(df$failed) + sum(df$error)
  cat(sprintf("memcheck suite: %d passed, %d failed\n", sum(df$passed), failed))
  quit(save = "no", status = if (failed > 0) 1L else 0L)
}

stopifnot(identical(mode, "gctorture"))
suppressPackageStartupMessages(library(tarnwick))
source(file.path("tests", "testthat", "helper-fixtures.R"))
p <- layout_person()
message_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
as_lists <- p
as_lists$cd4Data <- as.list(p$cd4Data)      # through as.data.frame
as_lists$vlSpec <- as.data.frame(list(a = 1))  # a data frame as the list
as_lists$reSpec <- unlist(p$reSpec[-1])     # through as.list; loses "dm"
quoted <- p
quoted$cd4Spec <- quote(tarnwick_unbound_symbol)
bad_prior <- p
bad_prior$priorDesign <- matrix(1, 1, 2)
# Censored viral loads: one (pnorm), and three (mvtdst's lattice rule, with the
# random-number state saved and restored around it).
one_censored <- p
one_censored$censored <- c(FALSE, TRUE)
# The engine's checks alone, and errors that name a record element.
check_person <- function(person, lower, censored) {
  do.call(.Call, c(list(tarnwick:::`_tarnwick_CheckPerson`, lower, 3), unname(person[model_inputs]),
                   list(censored)))
}
bad_position <- p
bad_position$vlSpec$colsAge <- c(1, 1, 99, 1)
three_censored <- bundled_person()
three_censored$censored <- c(TRUE, FALSE, TRUE, FALSE, FALSE, TRUE)

# Each case allocates R objects inside the library: spline bases and their
# knot vectors, element and column lookups, the vector result, the
# integration list, conversions through as.list / as.data.frame, the
# condition object of a failure, the engine's prepared person and its
# summary list, the censored weights' errors and the saved random-number state,
# the engine's checks alone and the texts of its refusals.
cases <- list(
  spline = function() Lspline(c(10, 30, NA, 50, -Inf), c(25, 35, 45)),
  spline_integer = function() Lspline(1:5, 2L),
  density = function() GetLogMVNPdf(c(1, 2), c(0L, 1L), matrix(c(2, 1, 1, 2), 2)),
  weight = function() call_weight(PostW, 0.5, p),
  vector = function() call_weight(VPostW, c(0.1, 2, 0.1), p),
  equal_limits = function() call_weight(IntegratePostW, 1, p, 1),
  integral = function() call_weight(IntegrateMeanPostW, 0, p, 0.25),
  conversions = function() message_of(call_weight(PostW, 0.5, as_lists)),
  quoted = function() message_of(call_weight(PostW, 0.5, quoted)),
  failure = function() message_of(call_weight(VPostW, c(0, 1), bad_prior)),
  log_weight = function() tarnwick:::logPostW(c(0.1, 2, 0.1), p),
  engine_failure = function() message_of(tarnwick:::logPostW(c(0, 1), bad_prior)),
  engine_summary = function() tarnwick:::fastPosterior(p, c(0, 3), 1e-4, 0.5, c(0, 1), 2.9),
  censored_weight = function() tarnwick:::logPostW(c(0.1, 2), one_censored),
  censored_lattice = function() tarnwick:::logPostW(c(0.1, 2), three_censored),
  no_names = function() message_of(GetLogMVNPdf(1, "a", 1)),
  check_person = function() check_person(p, -0.05, logical()),
  censored_type = function() message_of(check_person(p, 0, factor(c("a", "b")))),
  named_position = function() message_of(tarnwick:::logPostW(0.1, bad_position)))

failed <- 0L
for (name in names(cases)) {
  want <- cases[[name]]()
  started <- proc.time()[["elapsed"]]
  gctorture(TRUE)
  got <- cases[[name]]()
  gctorture(FALSE)
  same <- identical(got, want)
  cat(sprintf("gctorture %-15s %s (%.1f s)\n", name, if (same) "ok" else "DIFFERS",
              proc.time()[["elapsed"]] - started))
  if (!same) {
    failed <- failed + 1L
    str(list(want = want, got = got))
  }
}
cat(sprintf("gctorture: %d of %d cases differ\n", failed, length(cases)))
quit(save = "no", status = if (failed > 0) 1L else 0L)
