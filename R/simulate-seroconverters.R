# Seroconverters drawn from a model: a simulated cohort whose infection times
# are known, so that its times count from infection instead of diagnosis.

#' Simulate seroconverters from a model
#'
#' Draws `n` persons with [simulateCohort()] (same covariates, prior draw of
#' the time from infection to diagnosis, random effects, visit schedule and
#' measurement noise) and reports their measurements as a seroconverter table:
#' `time` counts years since infection, that is the time since diagnosis plus
#' the person's true shift. The first visit falls within 0.1 years of
#' diagnosis, so the time from infection to the first measurement is close to
#' the shift. Use [set.seed()] for reproducible data.
#'
#' @inheritParams simulateCohort
#' @param ... further arguments of [simulateCohort()]: `lower` and `upper` (the
#'   range of the time from infection to diagnosis), `age`, `calendar` (their ranges
#'   at diagnosis), `visits`, `gap`, `measured`, `detectionLimit`.
#' @return A list of two data frames ready for [fitModel()]:
#'   `measurements` (`id`, `marker`, `value`, `time` in years since infection,
#'   `age` and `calendar` at the measurement, and `censored` with a
#'   `detectionLimit`) and `persons` (`id`,
#'   the model's covariates, and `delay`, the time from infection to
#'   diagnosis).
#' @examples
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 3)
#' head(sero$measurements)
#' @export
simulateSeroconverters <- function(model, n, ...) {
  sim <- simulateCohort(model, n, ...)
  covs <- sim$persons
  meas <- sim$measurements
  meas$time <- meas$time + covs$trueShift[match(meas$id, covs$id)]
  list(measurements = meas,
       persons = data.frame(covs[c("id", names(model$levels))], delay = covs$trueShift))
}
