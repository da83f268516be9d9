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
#' @param within `NULL`, or the range of `w` whose probability is asked,
#'   `c(a, b)`: that part of the curve is hatched, its finite ends marked
#'   (the arrival date when it is the person's question of an arrival) and
#'   its probability given in the legend; by default the person's own
#'   question (see [buildCohort()]).
#' @param axis `"shift"` to draw over `w`, with infection dates along the top
#'   when the diagnosis is known, or `"date"` to draw over the infection date
#'   (calendar years), which needs the date of diagnosis. A person added to a
#'   plot (`add = TRUE`) is drawn on the axis of that plot, on a date axis at
#'   its own infection dates.
#' @param ... further arguments to [graphics::plot()], such as `xlab`,
#'   `ylab`, `xlim` (in the units of `axis`), `ylim` or `sub`.
#' @return Invisibly, what was drawn: a list with `curve` (a data frame of `w`
#'   and `density`), `median`, `interval` (the shaded interval's limits),
#'   `level`, `mode` (fast engine, else `NULL`), `xlim` (the range of `w`
#'   drawn), `prior` (a data frame like `curve`, or `NULL`), `truth` (`NULL`
#'   when not marked), `dates` (a data frame of the date axis' ticks `w` and
#'   `label`, or `NULL`), `main` (the title, `NULL` when added), `within`
#'   and `prob` (the question and its probability, `NULL` and `NA` without)
#'   and `axis`. When the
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
                          main = personTitle(person, substitute(person)), legend = !add,
                          within = person$within, axis = c("shift", "date"), ...) {
  engine <- match.arg(engine, engines)
  axis <- match.arg(axis)
  checkWholeNumber(points, "points", 2L)
  for (flag in c("prior", "add", "zoom", "legend")) checkFlag(get(flag), flag)
  if (!is.null(truth) && !(isNumber(truth) && is.finite(truth))) {
    inputError("`truth` must be NULL or a finite number")
  }
  diagnosis <- checkedDiagnosis(diagnosis)
  within <- checkedWithin(within)
  # an added person goes on the axis of the plot it is added to
  if (add) axis <- drawnAxis$axis %||% axis
  if (axis == "date" && is.null(diagnosis)) {
    inputError("`axis = \"date\"` needs the date of diagnosis")
  }
  toX <- if (axis == "date") function(w) dateToYear(dateAt(w, diagnosis)) else identity
  v <- posteriorView(person, lower, upper, level, engine, within)
  dots <- list(...)
  drawn <- if (!is.null(dots$xlim)) {
    lim <- sort(if (axis == "date") shiftAt(yearToDate(dots$xlim), diagnosis) else dots$xlim)
    c(max(lim[1], v$lim[1]), min(lim[2], v$lim[2]))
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
    plotArgs <- utils::modifyList(list(x = sort(toX(drawn)), y = c(0, 1.04 * top), type = "n",
                                       xlab = if (axis == "date") "infection date (calendar year)"
                                              else "w (years from infection to diagnosis)",
                                       ylab = "posterior density (per year)"), dots)
    if (is.null(plotArgs$xlim)) plotArgs$xlim <- sort(toX(drawn))
    do.call(graphics::plot, plotArgs)
    if (!is.null(diagnosis) && axis == "shift") dates <- dateAxis(diagnosis, drawn)
    graphics::title(main = main, line = if (is.null(dates)) NA else 2.6)
    drawnAxis$axis <- axis
  }
  asked <- NULL
  if (!is.null(within)) asked <- questionMark(v, curve, within, drawn, diagnosis, col, toX)
  inside <- curve$w >= v$interval[1] & curve$w <= v$interval[2]
  graphics::polygon(toX(c(v$interval[1], curve$w[inside], v$interval[2])),
                    c(0, curve$density[inside], 0), col = shade, border = NA)
  if (prior) graphics::lines(toX(priorCurve$w), priorCurve$density, col = col, lty = 3, lwd = lwd)
  graphics::lines(toX(curve$w), curve$density, col = col, lwd = lwd)
  graphics::segments(toX(v$median), 0, toX(v$median), v$density(v$median), col = col, lwd = lwd)
  truthCol <- if (add) col else "red3"
  # only a truth inside the range drawn is marked
  if (!is.null(truth) && (truth < drawn[1] || truth > drawn[2])) truth <- NULL
  marked <- !is.null(truth)
  if (marked) graphics::abline(v = toX(truth), lty = 2, col = truthCol, lwd = lwd)
  if (legend) {
    items <- c("posterior", sprintf("%s%% credible interval", format(100 * v$level)), "median",
               if (prior) "prior", if (marked) "true shift", if (!is.null(asked)) asked$label)
    # on the side away from the median
    leftFree <- (v$median > mean(drawn)) == (axis == "shift")
    graphics::legend(if (leftFree) "topleft" else "topright", legend = items, bty = "n", cex = 0.85,
                     col = c(col, NA, col, if (prior) col, if (marked) truthCol,
                             if (!is.null(asked)) col),
                     lty = c(1, NA, 1, if (prior) 3, if (marked) 2, if (!is.null(asked)) NA),
                     lwd = c(lwd, NA, 1, if (prior) lwd, if (marked) lwd,
                             if (!is.null(asked)) NA),
                     fill = c(NA, shade, NA, if (prior) NA, if (marked) NA,
                              if (!is.null(asked)) col),
                     # negative: solid boxes, so only the question's is hatched
                     density = c(-1, -1, -1, if (prior) -1, if (marked) -1,
                                 if (!is.null(asked)) 25),
                     border = NA, x.intersp = 0.8)
  }
  invisible(list(curve = curve, median = v$median, interval = v$interval, level = v$level,
                 mode = v$mode, xlim = drawn, prior = priorCurve, truth = truth, dates = dates,
                 main = if (!add) main, within = within, prob = v$prob, axis = axis))
}

#' Several persons' posteriors on one axis
#'
#' Draws the posterior densities of several persons with [plotPosterior()]
#' on one axis: over their infection dates when all of them have a date of
#' diagnosis, else over `w` (years before diagnosis), each in a colour of its
#' own, with a legend naming each person and its median.
#'
#' @param persons a list of built persons (see [buildCohort()]); their names,
#'   else their `id`s, else their positions name them.
#' @param axis `NULL` to choose as said, or `"shift"` or `"date"`.
#' @param col the persons' colours (recycled).
#' @param main the title.
#' @param ... further arguments to [plotPosterior()] for every person, such
#'   as `level`, `prior` or `zoom = FALSE`; an `xlim` is chosen to hold
#'   every person's range unless given.
#' @return Invisibly, a list of what [plotPosterior()] drew for each person,
#'   with attribute `legend` (the names drawn).
#' @examples
#' set.seed(3)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 3)
#' cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
#' plotPosteriors(cohort)
#' @export
plotPosteriors <- function(persons, axis = NULL, col = groupPalette(length(persons)),
                           main = sprintf("%d persons", length(persons)), ...) {
  if (!is.list(persons) || !length(persons) || !all(vapply(persons, is.list, NA))) {
    inputError("`persons` must be a list of built persons")
  }
  dx <- lapply(persons, diagnosisDate)
  if (is.null(axis)) axis <- if (all(!vapply(dx, is.null, NA))) "date" else "shift"
  axis <- match.arg(axis, c("shift", "date"))
  col <- rep_len(col, length(persons))
  shownNames <- names(persons) %||% rep("", length(persons))
  shownNames <- ifelse(nzchar(shownNames), shownNames, vapply(seq_along(persons), function(i) {
    if (length(persons[[i]]$id) == 1L) as.character(persons[[i]]$id) else as.character(i)
  }, ""))
  dots <- list(...)
  # every person's curve first on no device, for limits that hold them all
  first <- lapply(seq_along(persons), function(i) {
    d <- offscreen(do.call(plotPosterior, c(list(persons[[i]], axis = axis, legend = FALSE),
                                            dots)))
    list(x = if (axis == "date") dateToYear(dateAt(d$xlim, dx[[i]])) else d$xlim,
         top = max(d$curve$density))
  })
  if (is.null(dots$xlim)) dots$xlim <- range(unlist(lapply(first, `[[`, "x")))
  if (is.null(dots$ylim)) dots$ylim <- c(0, 1.1 * max(vapply(first, `[[`, 0, "top")))
  drawn <- lapply(seq_along(persons), function(i) {
    do.call(plotPosterior, c(list(persons[[i]], add = i > 1, axis = axis, col = col[i],
                                  legend = FALSE, truth = NULL, within = NULL,
                                  main = main), dots))
  })
  shownLabels <- sprintf("person %s (median %.1f years)", shownNames,
                    vapply(drawn, `[[`, 0, "median"))
  graphics::legend("topright", legend = shownLabels, col = col, lwd = 1.5, bty = "n", cex = 0.85)
  invisible(structure(drawn, names = shownNames, legend = shownLabels))
}

# The value of a plotting call drawn on no device; the current device stays.
offscreen <- function(expr) {
  here <- grDevices::dev.cur()
  grDevices::pdf(NULL)
  on.exit({
    grDevices::dev.off()
    if (here > 1) grDevices::dev.set(here)
  })
  expr
}

# The axis the last new posterior plot was drawn on, for persons added to it.
drawnAxis <- new.env(parent = emptyenv())

# The question's range hatched under the curve, its finite ends marked as
# dates when the diagnosis is known (an arrival date), and the legend's line.
questionMark <- function(v, curve, within, range, diagnosis, col, toX) {
  a <- max(within[1], range[1])
  b <- min(within[2], range[2])
  if (a < b) {
    inside <- curve$w >= a & curve$w <= b
    graphics::polygon(toX(c(a, curve$w[inside], b)), c(0, curve$density[inside], 0), col = col,
                      density = 25, angle = 45, border = NA)
  }
  ends <- within[is.finite(within) & within >= range[1] & within <= range[2]]
  if (length(ends)) graphics::abline(v = toX(ends), col = col, lty = 4)
  what <- if (is.finite(within[1]) && !is.finite(within[2]) && !is.null(diagnosis)) {
    sprintf("before %s", format(dateAt(within[1], diagnosis)))
  } else {
    sprintf("w in [%s, %s]", format(signif(within[1], 3)), format(signif(within[2], 3)))
  }
  list(label = sprintf("P(%s) = %.2f", what, v$prob))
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
