# From an extract to the cohort's estimates in one call, with one table of
# the problems found on the way.

#' Estimate the infection times of a cohort in one call
#'
#' Runs [prepareMeasurements()] on the extract, [buildCohort()] on the
#' prepared measurements and [runCohort()] on the persons built, with the
#' same `persons` table for the first two. With `onError = "drop"` the
#' persons with problems are left out at each step and the problems of both
#' steps travel together in the attribute `problems` of the result (with
#' `onError = "stop"`, the first step with a problem stops with all of its
#' problems, as those functions do).
#'
#' @inheritParams prepareMeasurements
#' @param measurements the extract: `id`, `marker`, `date`, `value` (see
#'   [prepareMeasurements()]).
#' @param persons the persons table: `id`, `diagnosis`, `birth`, the model's
#'   covariates and optionally `arrival`, `treatment`, `lower`, `upper` (see
#'   [prepareMeasurements()] and [buildCohort()]).
#' @param model a `"tarnwick_model"` object.
#' @param build further arguments to [buildCohort()], as a list (such as
#'   `list(infectionAge = 12)`).
#' @param ... further arguments to [runCohort()], such as `draws`, `level`
#'   or `cores`.
#' @return The result of [runCohort()] (class `"tarnwick_cohort"`), with
#'   attribute `problems`: one table of the problems of preparing and
#'   building (`person`, `row`, `column`, `value`, `problem`, and `step`,
#'   `"prepare"` or `"build"`).
#' @examples
#' data(exampleExtract)
#' est <- suppressWarnings(estimateInfections(
#'   exampleExtract$measurements, exampleExtract$persons, exampleModel(),
#'   cd4Unit = "cells/uL", vlUnit = "copies/mL", onError = "drop", progress = FALSE))
#' attr(est, "problems")[, c("person", "step", "problem")]
#' @export
estimateInfections <- function(measurements, persons, model, cd4Unit = "sqrt", vlUnit = "log10",
                               onError = "stop", build = list(), ...) {
  if (!is.list(build) || is.data.frame(build)) inputError("`build` must be a list of arguments")
  prepared <- prepareMeasurements(measurements, persons, cd4Unit = cd4Unit, vlUnit = vlUnit,
                                  onError = onError)
  built <- do.call(buildCohort, c(list(prepared, persons, model, onError = onError), build))
  est <- runCohort(built, ...)
  # the builder's table leads with the problems of preparing it carried
  problems <- attr(built, "problems") %||% problemTable()
  earlier <- nrow(attr(prepared, "problems") %||% problemTable())
  problems$step <- rep(c("prepare", "build"), c(earlier, nrow(problems) - earlier))
  attr(est, "problems") <- problems
  est
}
