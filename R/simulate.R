# Synthetic cohorts drawn from a model object: covariates, a true shift from
# the prior term, random effects, and noisy measurements at irregular visits.

# Fixed-effects design of one marker at shift w, built term by term from the
# term names (not from the column positions, which the library reads). The
# values at diagnosis, the dummies and w are one per person, or one per row.
termDesign <- function(terms, time, ageDx, calendarDx, dummies, w) {
  k <- modelConstants()
  n <- length(time)
  since <- time + w
  base <- c(list(`(Intercept)` = rep(1, n), DTime = since,
                 LogDTime = log(since + k$logDTimeOffset)),
            stats::setNames(asplit(Lspline(rep_len(ageDx - w, n), k$ageKnots), 2),
                            paste0("Age", seq_len(length(k$ageKnots) + 1L))),
            stats::setNames(asplit(Lspline(rep_len(calendarDx - w, n), k$calendarKnots), 2),
                            paste0("Calendar", seq_len(length(k$calendarKnots) + 1L))),
            lapply(dummies, rep_len, n))
  column <- function(term) {
    parts <- strsplit(term, ":", fixed = TRUE)[[1]]
    Reduce(`*`, lapply(parts, function(p) as.numeric(base[[p]])))
  }
  matrix(vapply(terms, column, numeric(n)), n, length(terms), dimnames = list(NULL, terms))
}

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
  b <- drop(crossprod(reRoot, stats::rnorm(5)))
  nVisits <- sample.int(visits, 1)
  times <- cumsum(c(stats::runif(1, 0, 0.1), stats::rexp(nVisits - 1, 1 / gap)))
  onVL <- stats::runif(nVisits) < measured[["VL"]]
  onCD4 <- stats::runif(nVisits) < measured[["CD4"]]
  if (!any(onVL | onCD4)) onCD4[1] <- TRUE
  tv <- times[onVL]
  tc <- times[onCD4]
  xv <- termDesign(layout$vl$terms, tv, ageDx, calendarDx, dummies, w)
  xc <- termDesign(layout$cd4$terms, tc, ageDx, calendarDx, dummies, w)
  yv <- drop(xv %*% model$vlCoef) + b[3] + b[4] * (tv + w) +
    b[5] * log(tv + w + k$logDTimeOffset) +
    stats::rnorm(length(tv), sd = sqrt(model$residVar[["vl"]]))
  yc <- drop(xc %*% model$cd4Coef) + b[1] + b[2] * (tc + w) +
    stats::rnorm(length(tc), sd = sqrt(model$residVar[["cd4"]]))
  at <- c(tv, tc)
  meas <- data.frame(id = id, marker = rep(markers, c(length(tv), length(tc))),
                     value = c(yv, yc), time = at, age = ageDx + at, calendar = calendarDx + at)
  if (!is.null(detectionLimit)) {
    # reported as below the limit, at the limit; no random number is drawn
    meas$censored <- meas$marker == "VL" & meas$value < detectionLimit
    meas$value[meas$censored] <- detectionLimit
  }
  list(measurements = meas,
       covariates = data.frame(id = id, gender = covs$gender, region = covs$region,
                               trans = covs$trans, lower = interval[["lower"]],
                               upper = interval[["upper"]], trueShift = w))
}

#' Simulate a cohort from a model
#'
#' Draws `n` persons from `model`: covariate levels uniformly, the age and
#' calendar time at diagnosis uniformly over their ranges, a true shift `w`
#' from the prior term normalised over the person's interval, the five random
#' effects from `reCov`, and measurements at irregular visits (the first within
#' 0.1 years of diagnosis, then gaps drawn from an exponential distribution),
#' each marker measured at a visit with its own probability. The values are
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
#' @param interval the range of the shift for every person, `c(lower =, upper =)`.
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
#' @return A list of two data frames ready for [buildCohort()]:
#'   `measurements` (`id`, `marker`, `value`, `time`, `age`, `calendar`, and
#'   `censored` with a `detectionLimit`) and `covariates` (`id`, `gender`,
#'   `region`, `trans`, `lower`, `upper`, `trueShift`).
#' @examples
#' set.seed(1)
#' sim <- simulateCohort(exampleModel(), 3)
#' cohort <- buildCohort(sim$measurements, sim$covariates, exampleModel(), ranges = NULL)
#' head(sim$measurements)
#' sim$covariates
#' # an assay that reports below 50 copies/mL as "<50"
#' set.seed(1)
#' low <- simulateCohort(exampleModel(), 3, detectionLimit = log10(50))
#' low$measurements[low$measurements$marker == "VL", ]
#' @export
simulateCohort <- function(model, n, interval = c(lower = 0, upper = 15), age = c(20, 60),
                           calendar = c(5, 20), visits = 8L, gap = 0.5,
                           measured = c(VL = 0.8, CD4 = 0.9), detectionLimit = NULL) {
  model <- validateModel(model)
  interval <- checkInterval(interval, "")
  checkWholeNumber(n, "n", 1L)
  if (!is.numeric(measured) || !setequal(names(measured), markers) ||
      any(!is.finite(measured) | measured < 0 | measured > 1)) {
    inputError("`measured` must be two probabilities named \"VL\" and \"CD4\"")
  }
  if (!is.null(detectionLimit)) {
    detectionLimit <- checkNumber(detectionLimit, "detectionLimit", function(v) TRUE,
                                  "NULL or a finite number (log10 copies/mL)")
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
  list(measurements = bind("measurements"), covariates = bind("covariates"))
}
