# One person's row of a cohort run: its summaries, or NA summaries and the
# message of what failed.

cohortColumns <- c("normConst", "mean", "median", "ciLower", "ciUpper", "prob", "relError",
                   "logNormConst")

# One person's row as a list; integration trouble is in its status, so the
# warning is not repeated per person.
cohortRow <- function(person, ...) {
  s <- tryCatch(
    withCallingHandlers(summarisePosterior(person, ...),
                        tarnwick_integration_warning = function(w) invokeRestart("muffleWarning"),
                        tarnwick_bound_warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) e)
  if (inherits(s, "error")) return(failedRow(conditionMessage(s)))
  c(s[cohortColumns], list(errorCode = as.integer(s$errorCode), engine = s$engine,
                           status = s$status, statusCode = as.character(s$statusCode)),
    personDraws(person, ...))
}

failedRow <- function(reason) {
  cells <- as.list(stats::setNames(rep(NA_real_, length(cohortColumns)), cohortColumns))
  c(cells, list(errorCode = NA_integer_, engine = NA_character_,
                status = paste0("error: ", reason), statusCode = "error"))
}

# The credible level of the run, and the persons' true shifts (NA when unknown).
cohortLevel <- function(x) attr(x, "settings")$level %||% 0.95

cohortTruth <- function(x) if (is.numeric(x$trueShift)) x$trueShift else rep(NA_real_, nrow(x))
