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
#' @param windows the share of persons whose infection time is known only
#'   within a window, as between a last negative and a first positive test:
#'   each such person gets a window of width uniform on `[0, windowWidth]`
#'   years, placed so that the true infection time is uniform within it
#'   (a window that would close after the first measurement is not given), in
#'   the columns `infectionLower` and `infectionUpper` of `persons`
#'   (calendar years since 2000; `NA` for the other persons). [fitModel()]
#'   integrates over the window; `time` stays the true time since infection.
#' @param windowWidth the largest width of a window, in years.
#' @return A list of two data frames ready for [fitModel()]:
#'   `measurements` (`id`, `marker`, `value`, `time` in years since infection,
#'   `age` and `calendar` at the measurement, and `censored` with a
#'   `detectionLimit`) and `persons` (`id`,
#'   the model's covariates, `delay`, the time from infection to
#'   diagnosis, and with `windows` `infectionLower` and `infectionUpper`).
#' @examples
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 3)
#' head(sero$measurements)
#' @export
simulateSeroconverters <- function(model, n, ..., windows = 0, windowWidth = 1) {
  windows <- checkNumber(windows, "windows", function(v) v >= 0 && v <= 1, "a share from 0 to 1")
  windowWidth <- checkNumber(windowWidth, "windowWidth", function(v) v > 0, "a positive number of years")
  sim <- simulateCohort(model, n, ...)
  covs <- sim$persons
  meas <- sim$measurements
  meas$time <- meas$time + covs$trueShift[match(meas$id, covs$id)]
  persons <- data.frame(covs[c("id", names(model$levels))], delay = covs$trueShift)
  if (windows > 0) {
    # drawn after the cohort, so the same seed gives the same persons; the
    # infection time is uniform within its window
    first <- match(persons$id, meas$id)
    infection <- meas$calendar[first] - meas$time[first]
    seen <- as.numeric(tapply(meas$time, factor(meas$id, persons$id), min))
    has <- stats::runif(n) < windows
    width <- stats::runif(n, 0, windowWidth)
    upper <- infection + stats::runif(n) * width
    # a window closes by the first measurement: a person infected just
    # before it keeps the point time
    has <- has & upper <= infection + seen
    persons$infectionLower <- ifelse(has, upper - width, NA_real_)
    persons$infectionUpper <- ifelse(has, upper, NA_real_)
  }
  list(measurements = meas, persons = persons)
}
