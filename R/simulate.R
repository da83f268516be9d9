# Synthetic cohorts drawn from a model object: persons, a true shift from
# the prior term, random effects, and noisy measurements at irregular visits.

# One draw from the prior term normalised over [lower, upper] (R/prior.R).
drawShift <- function(model, priorRow, lower, upper) {
  priorQuantiles(model, priorRow, lower, upper, stats::runif(1))
}

# One simulated person of the cohort, `id`, drawn as simulateCohort() describes;
# `layout` and `reRoot` (the upper Cholesky factor of the random-effects
# covariance) are the model's, passed in so that a cohort computes them once.
simulatePerson <- function(model, id, interval, age, calendar, visits, gap, measured,
                           layout = modelLayout(model), reRoot = chol(model$reCov),
                           detectionLimit = NULL) {
  k <- modelConstants()
  covs <- lapply(model$levels, function(l) l[sample.int(length(l), 1)])
  dummies <- dummyValues(covs, model)
  ageDx <- stats::runif(1, age[1], age[2])
  calendarDx <- stats::runif(1, calendar[1], calendar[2])
  w <- drawShift(model, priorCovariates(model, ageDx, calendarDx, dummies), interval[["lower"]],
                 interval[["upper"]])
  b <- stats::setNames(drop(crossprod(reRoot, stats::rnorm(ncol(reRoot)))), colnames(model$reCov))
  nVisits <- sample.int(visits, 1)
  times <- cumsum(c(stats::runif(1, 0, 0.1), stats::rexp(nVisits - 1, 1 / gap)))
  # both draws whatever the markers, so that a model's markers do not change the schedule
  onVL <- stats::runif(nVisits) < measured[["VL"]] & "VL" %in% model$markers
  onCD4 <- stats::runif(nVisits) < measured[["CD4"]] & "CD4" %in% model$markers
  if (!any(onVL | onCD4)) {
    if ("CD4" %in% model$markers) onCD4[1] <- TRUE else onVL[1] <- TRUE
  }
  tv <- times[onVL]
  tc <- times[onCD4]
  yv <- yc <- numeric()
  if ("VL" %in% model$markers) {
    xv <- termDesign(layout$vl$terms, tv, ageDx, calendarDx, dummies, w)
    yv <- drop(xv %*% model$vlCoef) + b[["vlIntercept"]] + b[["vlDTime"]] * (tv + w) +
      b[["vlLogDTime"]] * log(tv + w + k$logDTimeOffset) +
      stats::rnorm(length(tv), sd = sqrt(model$residVar[["vl"]]))
  }
  if ("CD4" %in% model$markers) {
    xc <- termDesign(layout$cd4$terms, tc, ageDx, calendarDx, dummies, w)
    yc <- drop(xc %*% model$cd4Coef) + b[["cd4Intercept"]] + b[["cd4DTime"]] * (tc + w) +
      stats::rnorm(length(tc), sd = sqrt(model$residVar[["cd4"]]))
  }
  at <- c(tv, tc)
  meas <- data.frame(id = id, marker = rep(markers, c(length(tv), length(tc))),
                     value = c(yv, yc), time = at, age = ageDx + at, calendar = calendarDx + at)
  if (!is.null(detectionLimit)) {
    # reported as below the limit, at the limit; no random number is drawn
    meas$censored <- meas$marker == "VL" & meas$value < detectionLimit
    meas$value[meas$censored] <- detectionLimit
  }
  list(measurements = meas,
       persons = data.frame(c(list(id = id), covs, list(lower = interval[["lower"]],
                                                         upper = interval[["upper"]],
                                                         trueShift = w)),
                            check.names = FALSE))
}

#' Simulate a cohort from a model
#'
#' Draws `n` persons from `model`: each covariate's level uniformly, the age and
#' calendar time at diagnosis uniformly over their ranges, a true shift `w`
#' from the prior term normalised over the person's interval, the random
#' effects from `reCov`, and measurements at irregular visits (the first within
#' 0.1 years of diagnosis, then gaps drawn from an exponential distribution),
#' each marker of the model measured at a visit with its own probability. The values are
#' the model's mean at the true shift plus the random effects plus residual
#' noise, so the model is exactly right for the cohort. Use [set.seed()] for a
#' reproducible cohort. Normal draws leave the range of real measurements now
#' and then (a square-root CD4 below 0 after a long shift, a viral load above
#' 10^8 copies/mL), so build a simulated cohort with
#' `buildCohort(..., ranges = NULL)`.
#'
#' With a `detectionLimit`, a viral load drawn below it is reported as below
#' the limit, as assays do: its value becomes the limit and the column
#' `censored` marks it (see [buildPerson()]). The draws are the same as
#' without a limit, so the same seed gives the same cohort before censoring.
#'
#' @param model a `"tarnwick_model"` object.
#' @param n number of persons.
#' @param lower,upper the range of the shift for every person, `0 <= lower < upper`.
#' @param age,calendar ranges of the age and calendar time (years since 2000)
#'   at diagnosis.
#' @param visits largest number of visits; each person has between 1 and
#'   `visits`, uniformly.
#' @param gap mean time between visits, in years.
#' @param measured probabilities that a visit measures each marker, named
#'   `VL` and `CD4`; a person whose visits measured nothing gets a CD4 value
#'   at the first visit.
#' @param detectionLimit `NULL`, or the detection limit of the viral-load
#'   assay on the model's scale (log10 copies/mL, such as `log10(50)`).
#' @param arrival `NULL`, or the range of the years from arrival to
#'   diagnosis, `c(from, to)`, drawn uniformly for migrants: the persons then
#'   get a `diagnosis` date (the calendar time at diagnosis, years of 365.25
#'   days since 2000-01-01, to the day) and an `arrival` date, whose question
#'   is infection before arrival (see [buildCohort()]). They are drawn after
#'   everything else, so the same seed gives the same cohort otherwise.
#' @return A list of two data frames ready for [buildCohort()]:
#'   `measurements` (`id`, `marker`, `value`, `time`, `age`, `calendar`, and
#'   `censored` with a `detectionLimit`) and `persons` (`id`, one column per
#'   covariate of the model, `lower`, `upper`, `trueShift`, and with `arrival`
#'   the `Date`s `diagnosis` and `arrival`).
#' @examples
#' set.seed(1)
#' sim <- simulateCohort(exampleModel(), 3)
#' cohort <- buildCohort(sim$measurements, sim$persons, exampleModel(), ranges = NULL)
#' head(sim$measurements)
#' sim$persons
#' # an assay that reports below 50 copies/mL as "<50"
#' set.seed(1)
#' low <- simulateCohort(exampleModel(), 3, detectionLimit = log10(50))
#' low$measurements[low$measurements$marker == "VL", ]
#' @export
simulateCohort <- function(model, n, lower = 0, upper = 15, age = c(20, 60),
                           calendar = c(5, 20), visits = 8L, gap = 0.5,
                           measured = c(VL = 0.8, CD4 = 0.9), detectionLimit = NULL,
                           arrival = NULL) {
  model <- validateModel(model)
  interval <- checkInterval(lower, upper)
  checkWholeNumber(n, "n", 1L)
  if (!is.numeric(measured) || !setequal(names(measured), markers) ||
      any(!is.finite(measured) | measured < 0 | measured > 1)) {
    inputError("`measured` must be two probabilities named \"VL\" and \"CD4\"")
  }
  if (!is.null(detectionLimit)) {
    detectionLimit <- checkNumber(detectionLimit, "detectionLimit", function(v) TRUE,
                                  "NULL or a finite number (log10 copies/mL)")
  }
  if (!is.null(arrival) && (length(arrival) != 2L || is.null(validRange(arrival[1], arrival[2], 0)))) {
    inputError("`arrival` must be NULL or c(from, to), years before diagnosis with ",
               "0 <= from < to")
  }
  layout <- modelLayout(model)
  reRoot <- chol(model$reCov)
  persons <- lapply(seq_len(n), function(i) {
    simulatePerson(model, i, interval, age, calendar, visits, gap, measured, layout, reRoot,
                   detectionLimit)
  })
  bind <- function(part) {
    out <- do.call(rbind, lapply(persons, `[[`, part))
    rownames(out) <- NULL
    out
  }
  out <- list(measurements = bind("measurements"), persons = bind("persons"))
  if (!is.null(arrival)) {
    # drawn after the persons, so the rest of the cohort is as without arrivals
    m <- out$measurements
    atDx <- (m$calendar - m$time)[match(out$persons$id, m$id)]
    out$persons$diagnosis <- calendarOrigin + round(atDx * yearDays)
    out$persons$arrival <- out$persons$diagnosis -
      round(yearDays * stats::runif(n, arrival[1], arrival[2]))
  }
  out
}
