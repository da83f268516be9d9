# Runs tests/testthat against the package installed in the library given as
# the first argument, and ends with the line "N passed, N failed".
# The slow tier (fits of hundreds of persons, runs on several processes) runs
# only with TARNWICK_SLOW_TESTS=true, as make test sets it; make unit and
# R CMD check skip it.
lib <- commandArgs(trailingOnly = TRUE)[1]
.libPaths(c(lib, .libPaths()))
if (Sys.getenv("NOT_CRAN") == "") Sys.setenv(NOT_CRAN = "true")
options(testthat.progress.max_fails = Inf)
results <- testthat::test_dir("tests/testthat", package = "tarnwick",
                              load_package = "installed", stop_on_failure = FALSE)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(save = "no", status = if (failed > 0) 1 else 0)
