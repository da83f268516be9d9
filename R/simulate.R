# Synthetic cohorts drawn from a model object: persons, a true shift from
# the prior term, random effects, and noisy measurements at irregular visits.

# Draws from the prior term normalised over [lower, upper] (R/prior.R), one
# per prior row (a vector, or a matrix of one row per person), each the
# quantile of its uniform `u`.
drawShift <- function(model, priorRow, lower, upper,
                      u = stats::runif(if (is.matrix(priorRow)) nrow(priorRow) else 1L)) {
  rows <- if (is.matrix(priorRow)) priorRow else matrix(priorRow, nrow = 1)
  priorGrid(model, lower, upper)(rows, u)
}

# The random numbers of one simulated person, in the order simulateCohort()
# draws them: covariate levels, age and calendar time at diagnosis, the
# uniform behind the shift, the random effects (`reRoot` is the upper
# Cholesky factor of their covariance), the visits and the residual noise.
# Both visit draws are made whatever the model's markers, so that they do not
# change the schedule.
simulatedDraws <- function(levels, markers, age, calendar, visits, gap, measured, reRoot,
                           residSd) {
  covs <- lapply(levels, function(l) l[sample.int(length(l), 1)])
  ageDx <- stats::runif(1, age[1], age[2])
  calendarDx <- stats::runif(1, calendar[1], calendar[2])
  u <- stats::runif(1)
  b <- drop(crossprod(reRoot, stats::rnorm(ncol(reRoot))))
  nVisits <- sample.int(visits, 1)
  times <- cumsum(c(stats::runif(1, 0, 0.1), stats::rexp(nVisits - 1, 1 / gap)))
  onVL <- stats::runif(nVisits) < measured[["VL"]] & "VL" %in% markers
  onCD4 <- stats::runif(nVisits) < measured[["CD4"]] & "CD4" %in% markers
  if (!any(onVL | onCD4)) {
    if ("CD4" %in% markers) onCD4[1] <- TRUE else onVL[1] <- TRUE
  }
  tv <- times[onVL]
  tc <- times[onCD4]
  list(covs = covs, ageDx = ageDx, calendarDx = calendarDx, u = u, b = b, tv = tv, tc = tc,
       ev = stats::rnorm(length(tv), sd = residSd[["vl"]]),
       ec = stats::rnorm(length(tc), sd = residSd[["cd4"]]))
}

# The measurements of one marker for all persons: the model's mean at the
# true shift plus the random effects (the columns of `d$b`, named as those of
# reCov) plus the noise, row by row.
markerValues <- function(model, layout, marker, time, person, d, w, dummies) {
  if (length(time) == 0) return(numeric())
  k <- modelConstants()
  ageDx <- d$ageDx[person]
  calendarDx <- d$calendarDx[person]
  wr <- w[person]
  b <- d$b[person, , drop = FALSE]
  rowDummies <- lapply(asplit(dummies[person, , drop = FALSE], 2), as.vector)
  if (marker == "VL") {
    x <- termDesign(layout$vl$terms, time, ageDx, calendarDx, rowDummies, wr)
    drop(x %*% model$vlCoef) + b[, "vlIntercept"] + b[, "vlDTime"] * (time + wr) +
      b[, "vlLogDTime"] * log(time + wr + k$logDTimeOffset) + d$ev
  } else {
    x <- termDesign(layout$cd4$terms, time, ageDx, calendarDx, rowDummies, wr)
    drop(x %*% model$cd4Coef) + b[, "cd4Intercept"] + b[, "cd4DTime"] * (time + wr) + d$ec
  }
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
  residSd <- sqrt(stats::setNames(residVariances(model), c("vl", "cd4")))
  # the random numbers person by person, as they have always been drawn; the
  # rest for the whole cohort at once
  draws <- lapply(seq_len(n), function(i) {
    simulatedDraws(model$levels, model$markers, age, calendar, visits, gap, measured, reRoot,
                   residSd)
  })
  field <- function(name) lapply(draws, `[[`, name)
  d <- list(ageDx = vapply(draws, `[[`, 0, "ageDx"),
            calendarDx = vapply(draws, `[[`, 0, "calendarDx"),
            b = matrix(unlist(field("b"), use.names = FALSE), n, ncol(reRoot), byrow = TRUE,
                       dimnames = list(NULL, colnames(model$reCov))),
            ev = unlist(field("ev"), use.names = FALSE),
            ec = unlist(field("ec"), use.names = FALSE))
  covs <- lapply(stats::setNames(nm = names(model$levels)), function(v) {
    vapply(draws, function(x) x$covs[[v]], "")
  })
  dummies <- dummyMatrix(frame(c(list(id = seq_len(n)), covs)), model$levels)
  priorRows <- cbind(`(Intercept)` = 1, Age = d$ageDx, Calendar = d$calendarDx,
                     dummies)[, names(model$priorCoef), drop = FALSE]
  w <- drawShift(model, priorRows, interval[["lower"]], interval[["upper"]],
                 vapply(draws, `[[`, 0, "u"))
  tv <- field("tv")
  tc <- field("tc")
  vlPerson <- rep(seq_len(n), lengths(tv))
  cd4Person <- rep(seq_len(n), lengths(tc))
  tv <- unlist(tv, use.names = FALSE)
  tc <- unlist(tc, use.names = FALSE)
  yv <- markerValues(model, layout, "VL", tv, vlPerson, d, w, dummies)
  yc <- markerValues(model, layout, "CD4", tc, cd4Person, d, w, dummies)
  # each person's viral loads, then its CD4 counts
  owner <- c(vlPerson, cd4Person)
  o <- order(owner)
  at <- c(tv, tc)[o]
  meas <- data.frame(id = owner[o], marker = rep(markers, c(length(tv), length(tc)))[o],
                     value = c(yv, yc)[o], time = at, age = d$ageDx[owner[o]] + at,
                     calendar = d$calendarDx[owner[o]] + at)
  if (!is.null(detectionLimit)) {
    # reported as below the limit, at the limit; no random number is drawn
    meas$censored <- meas$marker == "VL" & meas$value < detectionLimit
    meas$value[meas$censored] <- detectionLimit
  }
  persons <- data.frame(c(list(id = seq_len(n)), covs,
                          list(lower = interval[["lower"]], upper = interval[["upper"]],
                               trueShift = w)), check.names = FALSE)
  if (!is.null(arrival)) {
    # drawn after the persons, so the rest of the cohort is as without arrivals
    atDx <- (meas$calendar - meas$time)[match(persons$id, meas$id)]
    persons$diagnosis <- calendarOrigin + round(atDx * yearDays)
    persons$arrival <- persons$diagnosis -
      round(yearDays * stats::runif(n, arrival[1], arrival[2]))
  }
  list(measurements = meas, persons = persons)
}
