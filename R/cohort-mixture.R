# The persons of a cohort run pooled: their posterior curves, the mixture of
# them, the distribution of a count of persons, and groups of rows.

checkCohort <- function(x) {
  if (!inherits(x, "tarnwick_cohort")) inputError("`x` must be a result of runCohort()")
}

# The groups of the rows of x: the distinct values of the `by` columns (NA
# a group of its own) in sorted order, and the rows of each.
cohortGroups <- function(x, by) {
  if (is.null(by)) {
    return(list(keys = data.frame(group = "all", stringsAsFactors = FALSE)[rep(1, 1), , drop = FALSE],
                rows = list(seq_len(nrow(x)))))
  }
  if (!is.character(by) || !length(by) || anyNA(by)) {
    inputError("`by` must be NULL or names of columns of `x`")
  }
  absent <- setdiff(by, names(x))
  if (length(absent)) {
    inputError("`by` names no column of `x`: ", quoteAll(absent), "; its columns are ",
               quoteAll(names(x)))
  }
  key <- interaction(lapply(as.data.frame(x)[by], factor, exclude = NULL), drop = TRUE,
                     lex.order = TRUE, sep = "\r")
  rows <- split(seq_len(nrow(x)), key, drop = TRUE)
  keys <- as.data.frame(x)[vapply(rows, `[`, 1L, 1L), by, drop = FALSE]
  rownames(keys) <- NULL
  list(keys = keys, rows = unname(rows))
}

# A group's name: its values of the `by` columns.
groupLabels <- function(keys, by) {
  if (is.null(by)) rep("all persons", nrow(keys)) else
    do.call(paste, c(unname(lapply(keys[by], as.character)), sep = ", "))
}

# Every row's posterior curve (see personCdf()), NULL for a person without
# summaries.
cohortCurves <- function(x) {
  settings <- attr(x, "settings")
  eachPerson(x, function(p) personCdf(p, settings), which(is.finite(x$median)))
}

# The distribution of a sum of independent Bernoulli variables with
# probabilities p (the Poisson-binomial), P(0), ..., P(length(p)), by adding
# one variable at a time.
countDistribution <- function(p) {
  d <- 1
  for (next1 in p) d <- c(d * (1 - next1), 0) + c(0, d * next1)
  d
}

# The smallest counts whose distribution function reaches probs.
countQuantiles <- function(p, probs) {
  cdf <- cumsum(countDistribution(p))
  vapply(probs, function(a) as.numeric(which(cdf >= a * (1 - 1e-12))[1] - 1), 0)
}

# Quantiles of the mixture (the mean) of the persons' distribution functions,
# on a grid fine enough for a tenth of a day in a fifteen-year interval.
mixtureQuantiles <- function(curves, probs) {
  lim <- range(unlist(lapply(curves, `[[`, "w")))
  w <- seq(lim[1], lim[2], length.out = 2^14)
  stats::approx(mixtureAt(curves, w)$cdf, w, probs, ties = "ordered")$y
}

# The mixture of the persons' curves at the shifts w.
mixtureAt <- function(curves, w) {
  at <- function(f, v) {
    stats::approx(f$w, f[[v]], w, yleft = 0, yright = if (v == "cdf") 1 else 0,
                  ties = "ordered")$y
  }
  list(cdf = rowMeans(vapply(curves, at, w, "cdf")),
       density = rowMeans(vapply(curves, at, w, "density")))
}

# The distribution function and the density of w at the points of its drawn
# density, over the whole interval of the run, normalised by the trapezoidal
# total.
personCdf <- function(person, settings) {
  lower <- settings$lower %||% person$interval[["lower"]]
  upper <- settings$upper %||% person$interval[["upper"]]
  # the run's status tells of integration trouble already
  v <- withCallingHandlers(
    posteriorView(person, lower, upper, settings$level %||% 0.95, settings$engine),
    tarnwick_integration_warning = function(w) invokeRestart("muffleWarning"))
  zoom <- zoomRange(v$tails, v$lim)
  curve <- bendingCurve(v$density, v$lim[1], v$lim[2], 65L,
                        keep = c(seq(zoom[1], zoom[2], length.out = 129L), v$mode, v$median,
                                 v$interval))
  area <- c(0, cumsum(diff(curve$x) * (curve$y[-1L] + curve$y[-nrow(curve)]) / 2))
  total <- area[length(area)]
  list(w = curve$x, cdf = area / total, density = curve$y / total)
}

# The persons' dates of diagnosis: `diagnosis` (checked), else each person's
# own (NA when unknown).
cohortDiagnoses <- function(x, diagnosis = NULL) {
  if (!is.null(diagnosis)) {
    if (!inherits(diagnosis, "Date") || length(diagnosis) != nrow(x)) {
      inputError("`diagnosis` must be one Date per person")
    }
    return(diagnosis)
  }
  # the persons' own dates, as diagnosisDate() reads them, without building
  # the persons of a table run
  if (inherits(x$diagnosis, "Date") && !anyNA(x$diagnosis)) return(x$diagnosis)
  do.call(c, c(list(as.Date(character())), lapply(eachPerson(x, diagnosisDate), function(d) {
    d %||% as.Date(NA)
  })))
}

# Bins of calendar time from the earliest infection date any posterior
# allows to the latest, and each counted person's probability of an
# infection in each (a row per person): the infection happened w years
# before the diagnosis.
infectionBins <- function(x, curves, dx, width) {
  counted <- which(!vapply(curves, is.null, NA) & !is.na(dx))
  if (!length(counted)) inputError("no person of the cohort has summaries and a date of diagnosis")
  cdfs <- curves[counted]
  dx <- dx[counted]
  earliest <- min(dateToYear(dateAt(vapply(cdfs, function(f) max(f$w), 0), dx)))
  latest <- max(dateToYear(dateAt(vapply(cdfs, function(f) min(f$w), 0), dx)))
  years <- seq(floor(earliest / width) * width, ceiling(latest / width) * width + width / 2,
               by = width)
  edges <- yearToDate(years)
  probs <- vapply(seq_along(cdfs), function(k) {
    f <- cdfs[[k]]
    at <- stats::approx(f$w, f$cdf, shiftAt(edges, dx[k]), yleft = 0, yright = 1,
                        ties = "ordered")$y
    at[-length(at)] - at[-1L]
  }, numeric(length(years) - 1L))
  list(counted = counted, from = years[-length(years)], to = years[-1L], edges = edges,
       probs = t(matrix(probs, nrow = length(years) - 1L)))
}
