# Some expectations read texts that a dependency words, not tarnwick (an
# Armadillo or Rcpp error message, say). Wrap them so that a failure on a
# dependency version other than the one the suite was validated with
# (inst/validated-versions.dcf) names the dependency and both versions:
#
#   with_dependency_wording("RcppArmadillo",
#     expect_error(f(bad), "chol(): decomposition failed", fixed = TRUE))
#
# On the validated version a failure is reported as it is.
validated_version <- function(package) {
  record <- read.dcf(system.file("validated-versions.dcf", package = "tarnwick"),
                     fields = c("Package", "Version"))
  version <- record[record[, "Package"] == package, "Version"]
  if (length(version)) version else "none recorded"
}

with_dependency_wording <- function(package, expectation) {
  validated <- validated_version(package)
  installed <- utils::packageDescription(package, fields = "Version")
  if (identical(installed, validated)) return(invisible(expectation))
  # A condition that does not match the expected text may bubble up as the
  # dependency's own error rather than as a failed expectation.
  tryCatch(expectation, error = function(e) {
    testthat::fail(sprintf("%s wording: validated with %s, installed %s\n%s",
                           package, validated, installed, conditionMessage(e)))
  })
}
