#' Plot the posterior density of the time shift
#'
#' Draws one person's posterior density of the time shift `w` (years from
#' infection to diagnosis) with base graphics: the central credible interval
#' shaded, the median marked, the true shift when it is known, the prior
#' term normalised on the same interval when asked, and, when the date of
#' diagnosis is known, a second axis in infection dates along the top. With
#' `add = TRUE` the curve of a further person is drawn over an existing plot.
#'
#' The range drawn comes from the engine's quantiles: from the 0.1% to the
#' 99.9% quantile and a tenth of that on each side (taken out to an end of
#' the interval when it comes within 5% of it), so a narrow posterior fills
#' the plot. The density is evaluated at `points` equally spaced points and at the
#' mode, the median and the ends of the interval, and an interval between two
#' points is halved while its midpoint departs from the straight line
#' between them by more than a thousandth of the peak: the points gather
#' where the curve bends and the peak is drawn at its height. The density is
#' the weight divided by the normalising constant that [summarisePosterior()]
#' computes (relative accuracy 1e-8); with the fast engine it is formed on the
#' log scale, so it is drawn also where the weight underflows.
#'
#' @inheritParams summarisePosterior
#' @param points the number of equally spaced points to start from, a whole number
#'   of at least 2.
#' @param engine `"fast"` or `"reference"`: how the normalising constant and
#'   the quantiles are found (see [summarisePosterior()]).
#' @param level the probability of the shaded central credible interval.
#' @param prior `TRUE` to draw the prior term, normalised on `[lower, upper]`
#'   (dotted), to show how much the measurements add.
#' @param add `TRUE` to draw over the current plot (for further persons)
#'   instead of starting a new one; no axes, title or legend are drawn then.
#' @param zoom `TRUE` to draw where the posterior mass is, `FALSE` to draw
#'   the whole of `[lower, upper]`; an `xlim` given in `...` takes precedence.
#' @param truth `NULL` or the true shift, marked by a dashed line (red on a
#'   new plot, `col` when added) when it lies in the range drawn; by default
#'   the person's `trueShift`.
#' @param diagnosis `NULL`, or the date of diagnosis (a [Date]) for the axis
#'   of infection dates, `w` years of 365.25 days before it; by default the
#'   person's `diagnosis` (see [buildCohort()]), else the calendar time at
#'   diagnosis in its `cd4Data` or `vlData` (the model's scale, years since
#'   2000-01-01).
#' @param col the colour of the curve, the median and the legend.
#' @param shade the fill colour of the credible interval.
#' @param lwd the width of the curve.
#' @param main the title; by default `"Person <id>"` from the person's `id`,
#'   else the expression given as `person`.
#' @param legend `TRUE` to draw a legend.
#' @param ... further arguments to [graphics::plot()], such as `xlab`,
#'   `ylab`, `xlim`, `ylim` or `sub`.
#' @return Invisibly, what was drawn: a list with `curve` (a data frame of `w`
#'   and `density`), `median`, `interval` (the shaded interval's limits),
#'   `level`, `mode` (fast engine, else `NULL`), `xlim` (the range of `w`
#'   drawn), `prior` (a data frame like `curve`, or `NULL`), `truth` (`NULL`
#'   when not marked), `dates` (a data frame of the date axis' ticks `w` and
#'   `label`, or `NULL`) and `main` (the title, `NULL` when added). When the
#'   posterior cannot be normalised (zero or non-finite constant, or a
#'   non-finite weight) the function stops with an error of class
#'   `"tarnwick_integration_error"` and draws nothing; other integration
#'   trouble gives a warning of class `"tarnwick_integration_warning"`.
#' @seealso [plotMeasurements()] for the person's data against the model,
#'   [samplePosterior()] for draws.
#' @examples
#' data(examplePerson)
#' d <- plotPosterior(examplePerson, prior = TRUE)
#' d$interval
#' other <- examplePerson
#' other$y <- other$y + 0.3
#' plotPosterior(other, add = TRUE, col = "blue")
#' @export
plotPosterior <- function(person, lower = person$interval[["lower"]],
                          upper = person$interval[["upper"]], points = 200,
                          engine = c("fast", "reference"), level = 0.95, prior = FALSE,
                          add = FALSE, zoom = TRUE, truth = person$trueShift,
                          diagnosis = diagnosisDate(person), col = "black",
                          shade = grDevices::adjustcolor(col, alpha.f = 0.25), lwd = 1.5,
                          main = personTitle(person, substitute(person)), legend = !add, ...) {
  engine <- match.arg(engine, engines)
  checkWholeNumber(points, "points", 2L)
  for (flag in c("prior", "add", "zoom", "legend")) checkFlag(get(flag), flag)
  if (!is.null(truth) && !(isNumber(truth) && is.finite(truth))) {
    inputError("`truth` must be NULL or a finite number")
  }
  diagnosis <- checkedDiagnosis(diagnosis)
  v <- posteriorView(person, lower, upper, level, engine)
  dots <- list(...)
  drawn <- if (!is.null(dots$xlim)) {
    c(max(min(dots$xlim), v$lim[1]), min(max(dots$xlim), v$lim[2]))
  } else if (zoom) {
    zoomRange(v$tails, v$lim)
  } else {
    v$lim
  }
  curve <- bendingCurve(v$density, drawn[1], drawn[2], points, keep = c(v$mode, v$median, v$interval))
  names(curve) <- c("w", "density")
  priorCurve <- if (prior) {
    stats::setNames(bendingCurve(priorDensity(person, v$lim), drawn[1], drawn[2], points),
                    c("w", "density"))
  }
  dates <- NULL
  if (!add) {
    top <- max(curve$density, priorCurve$density)
    plotArgs <- utils::modifyList(list(x = drawn, y = c(0, 1.04 * top), type = "n",
                                       xlab = "w (years from infection to diagnosis)",
                                       ylab = "posterior density (per year)"), dots)
    if (is.null(plotArgs$xlim)) plotArgs$xlim <- drawn
    do.call(graphics::plot, plotArgs)
    if (!is.null(diagnosis)) dates <- dateAxis(diagnosis, drawn)
    graphics::title(main = main, line = if (is.null(dates)) NA else 2.6)
  }
  inside <- curve$w >= v$interval[1] & curve$w <= v$interval[2]
  graphics::polygon(c(v$interval[1], curve$w[inside], v$interval[2]),
                    c(0, curve$density[inside], 0), col = shade, border = NA)
  if (prior) graphics::lines(priorCurve$w, priorCurve$density, col = col, lty = 3, lwd = lwd)
  graphics::lines(curve$w, curve$density, col = col, lwd = lwd)
  graphics::segments(v$median, 0, v$median, v$density(v$median), col = col, lwd = lwd)
  truthCol <- if (add) col else "red3"
  # only a truth inside the range drawn is marked
  if (!is.null(truth) && (truth < drawn[1] || truth > drawn[2])) truth <- NULL
  marked <- !is.null(truth)
  if (marked) graphics::abline(v = truth, lty = 2, col = truthCol, lwd = lwd)
  if (legend) {
    items <- c("posterior", sprintf("%s%% credible interval", format(100 * v$level)), "median",
               if (prior) "prior", if (marked) "true shift")
    where <- if (v$median > mean(drawn)) "topleft" else "topright"
    graphics::legend(where, legend = items, bty = "n", cex = 0.85,
                     col = c(col, NA, col, if (prior) col, if (marked) truthCol),
                     lty = c(1, NA, 1, if (prior) 3, if (marked) 2),
                     lwd = c(lwd, NA, 1, if (prior) lwd, if (marked) lwd),
                     fill = c(NA, shade, NA, if (prior) NA, if (marked) NA),
                     border = NA, x.intersp = 0.8)
  }
  invisible(list(curve = curve, median = v$median, interval = v$interval, level = v$level,
                 mode = v$mode, xlim = drawn, prior = priorCurve, truth = truth, dates = dates,
                 main = if (!add) main))
}

# "Person <id>", else the expression the person was given as.
personTitle <- function(person, expr) {
  if (is.list(person) && length(person$id) == 1L) paste("Person", person$id) else deparse1(expr)
}

# Infection dates along the top axis: the infection happened w years before
# the diagnosis. Ticks closer than a year name their years in the axis title.
dateAxis <- function(diagnosis, range) {
  ticks <- pretty(dateAt(rev(range), diagnosis))
  at <- shiftAt(ticks, diagnosis)
  keep <- at >= range[1] & at <= range[2]
  tickLabels <- attr(ticks, "labels")[keep]
  graphics::axis(3, at = at[keep], labels = tickLabels, mgp = c(3, 0.4, 0), cex.axis = 0.8,
                 tcl = -0.3)
  years <- range(as.integer(format(ticks[keep], "%Y")))
  title <- "infection date"
  if (length(ticks) > 1L && as.numeric(ticks[2] - ticks[1]) < 360) {
    title <- sprintf("%s (%s)", title, paste(unique(years), collapse = "-"))
  }
  graphics::mtext(title, side = 3, line = 1.3, cex = 0.8)
  data.frame(w = at[keep], label = tickLabels)
}
