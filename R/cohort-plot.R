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
#'     `cohortInfections()`) with the intervals of the counts, beside the
#'     diagnoses per year (a step line) and, when the true shifts are known,
#'     the true infections per year (dots). The years within the cohort's
#'     median delay of the last diagnosis are shaded and said to be mostly
#'     not yet diagnosed: their infections are counted only in the persons
#'     diagnosed so far, so the bars fall off there (right truncation).}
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
#' numbers add up to the number of persons counted. The number of persons
#' infected in a bin is a sum of independent Bernoulli variables, one per
#' person, so its interval comes from the exact Poisson-binomial
#' distribution (see [groupTable()]). This is the starting point of an
#' incidence back-calculation.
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
#' @param by `NULL`, or names of columns of `x` (see [groupTable()]): the
#'   caterpillar plot then draws the groups one above the other, named on
#'   the left, each sorted by median.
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
#'   shift is unknown), `lower` and `upper` (the interval of the count);
#'   with attributes `persons`, the number of persons counted (those with
#'   summaries and a date of diagnosis), `level`, and `undiagnosed`: the
#'   calendar years `from` the last diagnosis less the median `delay` of the
#'   mixture of the persons' posteriors `to` the last diagnosis.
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
                                 diagnosis = NULL, by = NULL, ...) {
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
  if ("intervals" %in% which) {
    out$intervals <- caterpillar(x, col, titles[["intervals"]], by = by, ...)
  }
  if ("infections" %in% which) {
    out$infections <- cohortInfections(x, width = width, diagnosis = diagnosis)
    infectionBars(out$infections, col, shade, titles[["infections"]], ...)
  }
  invisible(out)
}

caterpillar <- function(x, col, main, by = NULL, ...) {
  d <- caterpillarRows(x, by)
  done <- is.finite(x$median) & is.finite(x$ciLower) & is.finite(x$ciUpper)
  level <- format(100 * cohortLevel(x))
  if (is.na(main)) {
    main <- sprintf("%d persons: posterior medians and %s%% credible intervals", nrow(d), level)
  }
  known <- is.finite(d$trueShift)
  top <- max(d$rank)
  plotArgs <- utils::modifyList(list(
    x = range(d$ciLower, d$ciUpper, d$trueShift[known]), y = c(0.5, top + 0.5), type = "n",
    xlab = "w (years from infection to diagnosis)",
    ylab = if (is.null(by)) "persons, by posterior median" else "",
    yaxt = if (is.null(by)) "s" else "n",
    main = main, sub = if (any(!done)) sprintf("%d without summaries left out", sum(!done))),
    list(...))
  do.call(graphics::plot, plotArgs)
  if (!is.null(by)) {
    drawn <- unique(d$group)
    middle <- vapply(drawn, function(k) mean(range(d$rank[d$group == k])), 0)
    graphics::axis(2, at = middle, labels = drawn, las = 1, tick = FALSE, cex.axis = 0.8,
                   mgp = c(3, 0.2, 0))
    edges <- vapply(drawn[-1], function(k) min(d$rank[d$group == k]) - 1, 0)
    graphics::abline(h = edges, col = "grey80")
  }
  # thinner segments for many persons, so neighbours stay apart
  lwd <- max(0.3, min(2, 150 / top))
  graphics::segments(d$ciLower, d$rank, d$ciUpper, d$rank,
                     col = grDevices::adjustcolor(col, alpha.f = 0.5), lwd = lwd)
  graphics::points(d$median, d$rank, pch = 20, cex = max(0.3, min(1, 40 / top)), col = col)
  if (any(known)) {
    graphics::points(d$trueShift[known], d$rank[known], pch = 4,
                     cex = max(0.3, min(1, 40 / top)), col = "red3")
  }
  graphics::legend("bottomright", bty = "n", cex = 0.85,
                   legend = c("posterior median", sprintf("%s%% credible interval", level),
                              if (any(known)) "true shift"),
                   pch = c(20, NA, if (any(known)) 4), lty = c(NA, 1, if (any(known)) NA),
                   col = c(col, col, if (any(known)) "red3"))
  d
}

#' @rdname plot.tarnwick_cohort
#' @param level the probability of the intervals of the infections per bin.
#' @export
cohortInfections <- function(x, width = 1, diagnosis = NULL, level = 0.95) {
  checkCohort(x)
  if (!isNumber(width) || !is.finite(width) || width <= 0) {
    inputError("`width` must be a positive number of years")
  }
  level <- checkedLevel(level)
  dx <- cohortDiagnoses(x, diagnosis)
  curves <- cohortCurves(x)
  bins <- infectionBins(x, curves, dx, width)
  dx <- dx[bins$counted]
  bin <- function(dates) {
    as.vector(table(factor(findInterval(as.numeric(dates), as.numeric(bins$edges)),
                           levels = seq_along(bins$from))))
  }
  limits <- vapply(seq_along(bins$from), function(j) {
    countQuantiles(bins$probs[, j], c((1 - level) / 2, (1 + level) / 2))
  }, c(0, 0))
  truth <- cohortTruth(x)[bins$counted]
  out <- data.frame(from = bins$from, to = bins$to, expected = colSums(bins$probs),
                    diagnosed = bin(dx),
                    trueInfected = if (all(is.finite(truth))) bin(dateAt(truth, dx)) else NA_integer_,
                    lower = limits[1, ], upper = limits[2, ])
  # right truncation: an infection of the last years before the last diagnosis
  # is mostly diagnosed later, so those bins count only part of the infections
  last <- dateToYear(max(dx))
  delay <- mixtureQuantiles(curves[bins$counted], 0.5)
  structure(out, persons = length(bins$counted), level = level,
            undiagnosed = c(from = last - delay, to = last, delay = delay))
}

# The persons with summaries in the order drawn from the bottom: the groups
# one above the other, a row apart, each sorted by median.
caterpillarRows <- function(x, by) {
  truth <- cohortTruth(x)
  done <- is.finite(x$median) & is.finite(x$ciLower) & is.finite(x$ciUpper)
  if (!any(done)) inputError("no person of the cohort has summaries to plot")
  groups <- cohortGroups(x, by)
  label <- groupLabels(groups$keys, by)
  o <- unlist(lapply(groups$rows, function(r) {
    r <- r[done[r]]
    r[order(x$median[r])]
  }))
  g <- unlist(lapply(seq_along(groups$rows), function(k) rep(k, sum(done[groups$rows[[k]]]))))
  data.frame(rank = seq_along(o) + (g - 1L) * !is.null(by), id = x$id[o], group = label[g],
             median = x$median[o], ciLower = x$ciLower[o], ciUpper = x$ciUpper[o],
             trueShift = truth[o], stringsAsFactors = FALSE)
}

infectionBars <- function(d, col, shade, main, ...) {
  if (is.na(main)) {
    main <- sprintf("Infections by calendar year: the sum of %d persons' posteriors",
                    attr(d, "persons"))
  }
  truth <- !anyNA(d$trueInfected)
  top <- max(d$upper, d$diagnosed, if (truth) d$trueInfected)
  # the bins that carry a thousandth of the largest, and those with diagnoses
  shown <- which(d$expected >= 1e-3 * max(d$expected) | d$diagnosed > 0)
  late <- attr(d, "undiagnosed")
  plotArgs <- utils::modifyList(list(
    x = c(d$from[min(shown)], d$to[max(shown)]), y = c(0, 1.12 * top), type = "n",
    xlab = "calendar year", ylab = perYears(d$to[1] - d$from[1]), main = main),
    list(...))
  do.call(graphics::plot, plotArgs)
  graphics::rect(late[["from"]], 0, late[["to"]], 1.2 * top, col = "grey93", border = NA)
  graphics::mtext(sprintf(paste("shaded: within the median delay (%.1f years) of the last",
                                "diagnosis, most infections are not yet diagnosed"),
                          late[["delay"]]), side = 3, line = 0.3, cex = 0.8, col = "grey30")
  graphics::rect(d$from, 0, d$to, d$expected, col = shade, border = "white")
  mid <- (d$from + d$to) / 2
  graphics::segments(mid, d$lower, mid, d$upper, col = "grey35")
  graphics::lines(c(d$from, d$to[nrow(d)]), c(d$diagnosed, d$diagnosed[nrow(d)]), type = "s",
                  col = col, lwd = 1.5)
  if (truth) graphics::points(mid, d$trueInfected, pch = 19, cex = 0.7, col = "red3")
  graphics::legend("topleft", bty = "n", cex = 0.85,
                   legend = c("estimated infections (sum of the posteriors)",
                              sprintf("%s%% interval of the count", format(100 * attr(d, "level"))),
                              "diagnoses", if (truth) "true infections"),
                   fill = c(shade, NA, NA, if (truth) NA), border = NA,
                   lty = c(NA, 1, 1, if (truth) NA), pch = c(NA, NA, NA, if (truth) 19),
                   col = c(NA, "grey35", col, if (truth) "red3"), x.intersp = 0.8)
  invisible(d)
}

perYears <- function(width) {
  if (isTRUE(all.equal(width, 1))) "persons per year" else sprintf("persons per %s years", format(width))
}
