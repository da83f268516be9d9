# The cohort's distribution of the delay from infection to diagnosis: the
# mixture of the persons' posteriors of the shift, overall or per group.

#' The distribution of the delay from infection to diagnosis
#'
#' The delay of a person drawn at random from a group of a [runCohort()]
#' result has the mixture of the persons' posteriors of `w` as its
#' distribution: the mean of their densities and of their distribution
#' functions. Each person's posterior is drawn as by [plotPosterior()]
#' (through points placed where it bends, over the run's interval) and its
#' distribution function integrated by the trapezoidal rule; the mixture is
#' read at `points` equally spaced shifts. The quartiles of [groupTable()]
#' are this mixture's, with their intervals.
#'
#' @inheritParams groupTable
#' @param points the number of equally spaced shifts at which the mixture is
#'   given, at least 2.
#' @return A data frame of class `"tarnwick_delays"`, per group (the `by`
#'   columns, or `group = "all"`) and shift: `w`, `density` (per year) and
#'   `cdf`; attributes `by` and `persons` (a data frame of the `by` columns
#'   and the number of persons with summaries of each group). `plot()` draws
#'   it (see [plot.tarnwick_delays()]), `as.data.frame()` gives the plain
#'   table.
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 40)
#' est <- runCohort(buildCohort(sim$measurements, sim$persons, model, ranges = NULL),
#'                  progress = FALSE)
#' d <- delayDistribution(est, by = "gender")
#' head(d)
#' plot(d)
#' @export
delayDistribution <- function(x, by = NULL, points = 301L) {
  checkCohort(x)
  checkWholeNumber(points, "points", 2L)
  groups <- cohortGroups(x, by)
  curves <- cohortCurves(x)
  done <- !vapply(curves, is.null, NA)
  if (!any(done)) inputError("no person of the cohort has summaries")
  lim <- range(unlist(lapply(curves[done], `[[`, "w")))
  w <- seq(lim[1], lim[2], length.out = points)
  kept <- which(vapply(groups$rows, function(r) any(done[r]), NA))
  parts <- lapply(kept, function(g) {
    r <- groups$rows[[g]]
    mix <- mixtureAt(curves[r[done[r]]], w)
    cbind(groups$keys[rep(g, points), , drop = FALSE],
          data.frame(w = w, density = mix$density, cdf = mix$cdf))
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  counts <- groups$keys[kept, , drop = FALSE]
  counts$persons <- vapply(groups$rows[kept], function(r) sum(done[r]), 0L)
  rownames(counts) <- NULL
  structure(out, class = c("tarnwick_delays", "data.frame"), by = by, persons = counts)
}

#' Plot the distribution of the delay from infection to diagnosis
#'
#' Draws the mixture densities (or distribution functions) of
#' [delayDistribution()], one curve per group with a legend naming each
#' group and its persons, and marks each group's median.
#'
#' @param x a result of [delayDistribution()].
#' @param type `"density"` or `"cdf"`.
#' @param col the colours of the groups (recycled).
#' @param main the title.
#' @param ... further arguments to [graphics::plot()], such as `xlim`.
#' @return Invisibly, what was drawn: a data frame of the groups' `label`,
#'   `persons`, `col` and `median`.
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 30, arrival = c(0, 10))
#' est <- runCohort(buildCohort(sim$measurements, sim$persons, model, ranges = NULL),
#'                  progress = FALSE)
#' plot(delayDistribution(est, by = "gender", points = 50))
#' @export
plot.tarnwick_delays <- function(x, type = c("density", "cdf"), col = groupPalette(nrow(attr(x, "persons"))),
                                 main = "Delay from infection to diagnosis", ...) {
  type <- match.arg(type)
  d <- attr(x, "persons")
  label <- groupLabels(d, attr(x, "by"))
  keyOf <- groupLabels(as.data.frame(x), attr(x, "by"))
  col <- rep_len(col, length(label))
  y <- x[[type]]
  plotArgs <- utils::modifyList(list(
    x = range(x$w), y = c(0, if (type == "cdf") 1 else 1.04 * max(y)), type = "n",
    xlab = "w (years from infection to diagnosis)",
    ylab = if (type == "cdf") "share diagnosed within w" else "density (per year)",
    main = main), list(...))
  do.call(graphics::plot, plotArgs)
  medians <- vapply(seq_along(label), function(k) {
    mine <- keyOf == label[k]
    graphics::lines(x$w[mine], y[mine], col = col[k], lwd = 1.8)
    m <- stats::approx(x$cdf[mine], x$w[mine], 0.5, ties = "ordered")$y
    graphics::abline(v = m, col = col[k], lty = 3)
    m
  }, 0)
  graphics::legend(if (type == "cdf") "bottomright" else "topright", bty = "n", cex = 0.85,
                   col = col, lwd = 1.8,
                   legend = sprintf("%s (%s, median %.1f years)", label,
                                    vapply(d$persons, plural, "", "person"), medians))
  invisible(data.frame(label = label, persons = d$persons, col = col, median = medians,
                       stringsAsFactors = FALSE))
}

# Distinct colours for up to eight groups, then a hue wheel.
groupPalette <- function(n) {
  if (n <= 8) grDevices::palette.colors(max(n, 1), "Okabe-Ito")[seq_len(n)] else
    grDevices::hcl.colors(n, "Dark 3")
}

#' @rdname delayDistribution
#' @param row.names,optional as for [as.data.frame()].
#' @param ... ignored.
#' @export
as.data.frame.tarnwick_delays <- function(x, row.names = NULL, optional = FALSE, ...) {
  plainTable(x, row.names)
}
