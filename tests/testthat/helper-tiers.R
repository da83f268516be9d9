# The slow tier: fits of hundreds of persons, runs on several processes,
# brute-force references of many points and draws, and censored persons summarised
# many times. make test runs it (TARNWICK_SLOW_TESTS=true); make unit and R CMD
# check skip it.
slow_tests <- function() identical(Sys.getenv("TARNWICK_SLOW_TESTS"), "true")

skip_unless_slow <- function() {
  skip_if_not(slow_tests(), "slow tier: set TARNWICK_SLOW_TESTS=true (make test does)")
}
