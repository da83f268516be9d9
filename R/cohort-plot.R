# Pictures of a cohort run: the persons' credible intervals sorted by their
# medians, and the cohort's infections by calendar year, the sum of the
# persons' posteriors of the infection date.

#' Plot a cohort run
#'
#' `plot()` of a [runCohort()] result draws, as `which` says,
#' \describe{
#'   \item{`"intervals"`}{a caterpillar plot: the persons with summaries,
#'     sorted by posterior median, each with its median (a dot) and credible
#'     interval (a segment), and its true shift (a red cross) when the person
#'     carries a `trueShift`;}
#'   \item{`"infections"`}{the cohort's estimated distribution of infection
#'     times by calendar year (bars): the sum over the persons of their
#'     posterior probabilities of an infection in each year (see
#'     `cohortInfections()`), beside the diagnoses per year (a step line) and,
#'     when the true shifts are known, the true infections per year (dots).}
#' }
#' Each goes to a page of its own; in an interactive session the user is
#' asked before a new page, as by [plot.lm()].
#'
#' `cohortInfections()` computes the distribution drawn: for every person
#' with summaries, the posterior density of `w` is drawn as by
#' [plotPosterior()] (on the run's interval and engine, through points placed
#' where it bends, over the whole interval) and integrated by the trapezoidal
#' rule into its distribution function; the infection happened `w` years (of
#' 365.25 days) before the diagnosis, so the probability of an infection in a
#' calendar year is the difference of that function at the shifts of the
#' year's first and last day. The expected
#' numbers add up to the number of persons counted. This is the starting
#' point of an incidence back-calculation.
#'
#' @param x a result of [runCohort()].
#' @param which `"intervals"`, `"infections"` or both.
#' @param ask `TRUE` to ask before each new page.
#' @param col,shade the colours of the points and lines, and of the bars.
#' @param main the titles, one per plot of `which` (recycled).
#' @param width the width of the bins of calendar time, in years.
#' @param diagnosis `NULL`, or the dates of diagnosis of the persons, a
#'   [Date] per row of `x`; by default each person's `diagnosis`, else the
#'   calendar time at diagnosis in its records (years since 2000-01-01).
#' @param ... further arguments to [graphics::plot()], such as `xlim`, `xlab`
#'   or `sub`, for every plot.
#' @return `plot()` returns invisibly a list with what was drawn: `intervals`
#'   (a data frame of `rank`, `id`, `median`, `ciLower`, `ciUpper` and
#'   `trueShift`, in the order drawn from the bottom) and `infections` (the
#'   result of `cohortInfections()`), each `NULL` when not drawn.
#'   `cohortInfections()` returns a data frame with one row per bin: `from`,
#'   `to` (calendar years), `expected` (the sum of the persons' probabilities
#'   of an infection in the bin), `diagnosed` (the persons diagnosed in it)
#'   and `trueInfected` (the persons truly infected in it, `NA` when a true
#'   shift is unknown); with attribute `persons`, the number of persons
#'   counted (those with summaries and a date of diagnosis).
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 30)
#' est <- runCohort(buildCohort(sim$measurements, sim$persons, model, ranges = NULL),
#'                  progress = FALSE)
#' plot(est, which = "intervals")
#' plot(est, which = "infections")
#' head(cohortInfections(est))
#' @export
plot.tarnwick_cohort <- function(x, which = c("intervals", "infections"),
                                 ask = length(which) > 1 && grDevices::dev.interactive(),
                                 col = "black", shade = "grey75", main = NULL, width = 1,
                                 diagnosis = NULL, ...) {
  which <- unique(match.arg(which, several.ok = TRUE))
  checkFlag(ask, "ask")
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  titles <- rep_len(if (is.null(main)) rep(NA_character_, length(which)) else main,
                    length(which))
  names(titles) <- which
  out <- list(intervals = NULL, infections = NULL)
  if ("intervals" %in% which) out$intervals <- caterpillar(x, col, titles[["intervals"]], ...)
  if ("infections" %in% which) {
    out$infections <- cohortInfections(x, width = width, diagnosis = diagnosis)
    infectionBars(out$infections, col, shade, titles[["infections"]], ...)
  }
  invisible(out)
}

caterpillar <- function(x, col, main, ...) {
  truth <- cohortTruth(x)
  done <- is.finite(x$median) & is.finite(x$ciLower) & is.finite(x$ciUpper)
  if (!any(done)) inputError("no person of the cohort has summaries to plot")
  o <- which(done)[order(x$median[done])]
  d <- data.frame(rank = seq_along(o), id = x$id[o], median = x$median[o],
                  ciLower = x$ciLower[o], ciUpper = x$ciUpper[o], trueShift = truth[o],
                  stringsAsFactors = FALSE)
  level <- format(100 * cohortLevel(x))
  if (is.na(main)) {
    main <- sprintf("%d persons: posterior medians and %s%% credible intervals", nrow(d), level)
  }
  known <- is.finite(d$trueShift)
  plotArgs <- utils::modifyList(list(
    x = range(d$ciLower, d$ciUpper, d$trueShift[known]), y = c(0.5, nrow(d) + 0.5), type = "n",
    xlab = "w (years from infection to diagnosis)", ylab = "persons, by posterior median",
    main = main, sub = if (any(!done)) sprintf("%d without summaries left out", sum(!done))),
    list(...))
  do.call(graphics::plot, plotArgs)
  # thinner segments for many persons, so neighbours stay apart
  lwd <- max(0.3, min(2, 150 / nrow(d)))
  graphics::segments(d$ciLower, d$rank, d$ciUpper, d$rank,
                     col = grDevices::adjustcolor(col, alpha.f = 0.5), lwd = lwd)
  graphics::points(d$median, d$rank, pch = 20, cex = max(0.3, min(1, 40 / nrow(d))), col = col)
  if (any(known)) {
    graphics::points(d$trueShift[known], d$rank[known], pch = 4,
                     cex = max(0.3, min(1, 40 / nrow(d))), col = "red3")
  }
  graphics::legend("bottomright", bty = "n", cex = 0.85,
                   legend = c("posterior median", sprintf("%s%% credible interval", level),
                              if (any(known)) "true shift"),
                   pch = c(20, NA, if (any(known)) 4), lty = c(NA, 1, if (any(known)) NA),
                   col = c(col, col, if (any(known)) "red3"))
  d
}

#' @rdname plot.tarnwick_cohort
#' @export
cohortInfections <- function(x, width = 1, diagnosis = NULL) {
  if (!inherits(x, "tarnwick_cohort")) inputError("`x` must be a result of runCohort()")
  if (!isNumber(width) || !is.finite(width) || width <= 0) {
    inputError("`width` must be a positive number of years")
  }
  persons <- attr(x, "persons")
  dx <- if (is.null(diagnosis)) {
    do.call(c, c(list(as.Date(character())), lapply(persons, function(p) {
      (if (is.list(p)) diagnosisDate(p)) %||% as.Date(NA)
    })))
  } else {
    if (!inherits(diagnosis, "Date") || length(diagnosis) != nrow(x)) {
      inputError("`diagnosis` must be one Date per person")
    }
    diagnosis
  }
  counted <- which(is.finite(x$median) & !is.na(dx))
  if (!length(counted)) inputError("no person of the cohort has summaries and a date of diagnosis")
  settings <- attr(x, "settings")
  cdfs <- lapply(counted, function(i) personCdf(persons[[i]], settings))
  dx <- dx[counted]
  # the bins run from the earliest infection date any posterior allows to the latest
  earliest <- min(dateToYear(dateAt(vapply(cdfs, function(f) max(f$w), 0), dx)))
  latest <- max(dateToYear(dateAt(vapply(cdfs, function(f) min(f$w), 0), dx)))
  years <- seq(floor(earliest / width) * width, ceiling(latest / width) * width + width / 2,
               by = width)
  edges <- yearToDate(years)
  expected <- Reduce(`+`, Map(function(f, d) {
    at <- stats::approx(f$w, f$cdf, shiftAt(edges, d), yleft = 0, yright = 1, ties = "ordered")$y
    at[-length(at)] - at[-1L]
  }, cdfs, as.list(dx)))
  bin <- function(dates) {
    as.vector(table(factor(findInterval(as.numeric(dates), as.numeric(edges)),
                           levels = seq_len(length(edges) - 1L))))
  }
  truth <- cohortTruth(x)[counted]
  out <- data.frame(from = years[-length(years)], to = years[-1L], expected = expected,
                    diagnosed = bin(dx),
                    trueInfected = if (all(is.finite(truth))) bin(dateAt(truth, dx)) else NA_integer_)
  structure(out, persons = length(counted))
}

# The distribution function of w at the points of its drawn density, over
# the whole interval of the run, normalised by the trapezoidal total.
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
  list(w = curve$x, cdf = area / area[length(area)])
}

infectionBars <- function(d, col, shade, main, ...) {
  if (is.na(main)) {
    main <- sprintf("Infections by calendar year: the sum of %d persons' posteriors",
                    attr(d, "persons"))
  }
  truth <- !anyNA(d$trueInfected)
  top <- max(d$expected, d$diagnosed, if (truth) d$trueInfected)
  # the bins that carry a thousandth of the largest, and those with diagnoses
  shown <- which(d$expected >= 1e-3 * max(d$expected) | d$diagnosed > 0)
  plotArgs <- utils::modifyList(list(
    x = c(d$from[min(shown)], d$to[max(shown)]), y = c(0, 1.05 * top), type = "n",
    xlab = "calendar year", ylab = perYears(d$to[1] - d$from[1]), main = main),
    list(...))
  do.call(graphics::plot, plotArgs)
  graphics::rect(d$from, 0, d$to, d$expected, col = shade, border = "white")
  graphics::lines(c(d$from, d$to[nrow(d)]), c(d$diagnosed, d$diagnosed[nrow(d)]), type = "s",
                  col = col, lwd = 1.5)
  if (truth) {
    graphics::points((d$from + d$to) / 2, d$trueInfected, pch = 19, cex = 0.7, col = "red3")
  }
  graphics::legend("topleft", bty = "n", cex = 0.85,
                   legend = c("estimated infections (sum of the posteriors)", "diagnoses",
                              if (truth) "true infections"),
                   fill = c(shade, NA, if (truth) NA), border = NA,
                   lty = c(NA, 1, if (truth) NA), pch = c(NA, NA, if (truth) 19),
                   col = c(NA, col, if (truth) "red3"), x.intersp = 0.8)
  invisible(d)
}

perYears <- function(width) {
  if (isTRUE(all.equal(width, 1))) "persons per year" else sprintf("persons per %s years", format(width))
}
