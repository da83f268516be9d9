# Draws of the time shift from a person's posterior, by inverting the
# engine's cumulative integral at uniform random numbers of R's generator.

#' Draws from the posterior of the time shift
#'
#' `samplePosterior()` draws `n` values of the time shift `w` from one
#' person's posterior on `[lower, upper]` by the inverse of its distribution
#' function: `n` uniform numbers from R's generator ([stats::runif()], so
#' [set.seed()] makes the draws reproducible) are turned into the posterior
#' quantiles of those probabilities, which the engine solves on its
#' cumulative integral to the relative accuracy `relTol` (see
#' [summarisePosterior()]). With the fast engine 10,000 draws of the bundled
#' person take well under a second.
#'
#' `runCohort(..., draws = k)` draws `k` values for every person the same
#' way, all uniform numbers drawn in the calling session in the order of the
#' persons, so that the draws do not depend on the number of cores or the
#' cluster; `cohortDraws()` returns them from its result in long form.
#'
#' @inheritParams summarisePosterior
#' @param n the number of draws, a whole number of at least 0.
#' @return `samplePosterior()`: a numeric vector of `n` draws of `w`. When the
#'   posterior cannot be normalised it stops with an error of class
#'   `"tarnwick_integration_error"`; other integration trouble gives a
#'   warning of class `"tarnwick_integration_warning"`.
#' @examples
#' data(examplePerson)
#' set.seed(1)
#' w <- samplePosterior(examplePerson, 1000)
#' quantile(w, c(0.025, 0.5, 0.975))
#' summarisePosterior(examplePerson)[c("ciLower", "median", "ciUpper")]
#' @export
samplePosterior <- function(person, n, lower = person$interval[["lower"]],
                            upper = person$interval[["upper"]], relTol = 1e-8,
                            engine = c("fast", "reference")) {
  r <- posteriorRequest(person, lower, upper, relTol, engine)
  checkWholeNumber(n, "n", 0L)
  r$ask(stats::runif(n), normalised = TRUE)$quantiles
}

# Each person with its k uniform numbers, drawn here in the order of the
# persons; with k = 0 the persons are left as they are.
withDrawUniforms <- function(persons, k) {
  if (k == 0) return(persons)
  u <- matrix(stats::runif(length(persons) * k), nrow = k)
  for (i in seq_along(persons)) {
    if (is.list(persons[[i]])) persons[[i]]$drawUniforms <- u[, i]
  }
  persons
}

# A person's draws for its cohort row, from the settings of the row's
# summary; its trouble is in the row's status already.
personDraws <- function(person, engine = "fast", lower = person$interval[["lower"]],
                        upper = person$interval[["upper"]], relTol = 1e-8, ...) {
  if (is.null(person$drawUniforms)) return(NULL)
  w <- tryCatch(
    withCallingHandlers(
      posteriorRequest(person, lower, upper, relTol, engine)$ask(person$drawUniforms,
                                                                 normalised = TRUE)$quantiles,
      tarnwick_integration_warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) rep(NA_real_, length(person$drawUniforms)))
  list(draws = w)
}

# The draws of the rows in long form: id, draw (1 to k) and w, NA for a
# person without draws; NULL when none were asked for.
drawTable <- function(id, rows, k) {
  if (k == 0) return(NULL)
  w <- unlist(lapply(rows, function(r) if (length(r$draws) == k) r$draws else rep(NA_real_, k)),
              use.names = FALSE)
  data.frame(id = rep(id, each = k), draw = rep(seq_len(k), length(rows)),
             w = as.numeric(w), stringsAsFactors = FALSE)
}

#' @rdname samplePosterior
#' @param x the result of [runCohort()].
#' @return `cohortDraws()`: a data frame of `id`, `draw` (1 to `k`) and `w`,
#'   `k` rows per person in the order of the persons (`NA` for a person whose
#'   summaries failed), and, when the persons have dates of diagnosis,
#'   `infectionDate` (the diagnosis less `w` years of 365.25 days, to the
#'   day); or `NULL` when the run made no draws.
#' @export
cohortDraws <- function(x) {
  if (!inherits(x, "tarnwick_cohort")) inputError("`x` must be a result of runCohort()")
  d <- attr(x, "draws")
  if (!is.null(d) && inherits(x$diagnosis, "Date")) {
    d$infectionDate <- x$diagnosis[match(d$id, x$id)] - round(d$w * yearDays)
  }
  d
}
