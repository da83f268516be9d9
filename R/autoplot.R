# The package's figures with ggplot2, from the same tables as the base
# graphics draw.

#' Figures with ggplot2
#'
#' `autoplot()` methods (\pkg{ggplot2} must be installed) draw the figures of
#' the base graphics methods as \pkg{ggplot2} objects, to be themed and
#' combined: for a [runCohort()] result the caterpillar plot (optionally by
#' group) or the infections by calendar year with the intervals of the
#' counts and the shaded recent years (see [plot.tarnwick_cohort()]); for a
#' [groupTable()] the forest plot of the shares; for a
#' [delayDistribution()] the groups' mixture densities; for a built person
#' its posterior density with the credible interval and the question's
#' range (see [plotPosterior()]), or one marker's measurements against the
#' model (see [plotMeasurements()]) in cells/\eqn{\mu}L on a square-root
#' axis or copies/mL on a log axis, one marker per figure.
#'
#' @param object the result to draw.
#' @param which for a cohort run, `"intervals"` or `"infections"`.
#' @param by for the caterpillar plot, `NULL` or names of columns of
#'   `object`.
#' @param width for the infections, the width of the bins in years.
#' @param type for delays, `"density"` or `"cdf"`.
#' @param marker for a person's measurements, `"VL"` or `"CD4"`; by default
#'   the viral loads if the person has any.
#' @param ... for a person, further arguments to [plotPosterior()] (such as
#'   `level` or `within`) or to [plotMeasurements()]; ignored otherwise.
#' @return A `ggplot` object.
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 30)
#' cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
#' est <- runCohort(cohort, progress = FALSE)
#' ggplot2::autoplot(est, by = "region")
#' ggplot2::autoplot(groupTable(est, by = "region", n = 100))
#' ggplot2::autoplot(cohort[[1]], which = "measurements", marker = "CD4")
#' @name autoplot.tarnwick
NULL

needGgplot <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    inputError("autoplot() needs the package ggplot2")
  }
}

#' @rdname autoplot.tarnwick
#' @exportS3Method ggplot2::autoplot
autoplot.tarnwick_cohort <- function(object, which = c("intervals", "infections"), by = NULL,
                                     width = 1, ...) {
  needGgplot()
  which <- match.arg(which)
  if (which == "intervals") {
    d <- caterpillarRows(object, by)
    p <- ggplot2::ggplot(d, ggplot2::aes(y = rank)) +
      ggplot2::geom_segment(ggplot2::aes(x = ciLower, xend = ciUpper, yend = rank),
                            alpha = 0.5, linewidth = max(0.1, min(0.8, 60 / nrow(d)))) +
      ggplot2::geom_point(ggplot2::aes(x = median), size = max(0.3, min(1.5, 40 / nrow(d)))) +
      ggplot2::labs(x = "w (years from infection to diagnosis)", y = NULL,
                    title = sprintf("%d persons: posterior medians and %s%% credible intervals",
                                    nrow(d), format(100 * cohortLevel(object))))
    if (any(is.finite(d$trueShift))) {
      p <- p + ggplot2::geom_point(ggplot2::aes(x = trueShift), data = d[is.finite(d$trueShift), ],
                                   shape = 4, colour = "red3", size = 1)
    }
    if (!is.null(by)) {
      p <- p + ggplot2::facet_grid(group ~ ., scales = "free_y", space = "free_y") +
        ggplot2::theme(axis.text.y = ggplot2::element_blank(),
                       axis.ticks.y = ggplot2::element_blank(),
                       strip.text.y = ggplot2::element_text(angle = 0))
    }
    return(p)
  }
  d <- cohortInfections(object, width = width)
  late <- attr(d, "undiagnosed")
  d$mid <- (d$from + d$to) / 2
  ggplot2::ggplot(d) +
    ggplot2::annotate("rect", xmin = late[["from"]], xmax = late[["to"]], ymin = -Inf, ymax = Inf,
                      fill = "steelblue", alpha = 0.15) +
    ggplot2::annotate("text", x = late[["from"]], y = Inf, hjust = 1.02, vjust = 1.3, size = 3,
                      label = sprintf("mostly not yet diagnosed\n(within the median delay, %.1f years)",
                                      late[["delay"]])) +
    ggplot2::geom_rect(ggplot2::aes(xmin = from, xmax = to, ymin = 0, ymax = expected),
                       fill = "grey70", colour = "white") +
    ggplot2::geom_linerange(ggplot2::aes(x = mid, ymin = lower, ymax = upper), colour = "grey35") +
    ggplot2::geom_step(ggplot2::aes(x = from, y = diagnosed), direction = "hv") +
    ggplot2::labs(x = "calendar year", y = perYears(width),
                  title = sprintf("Infections by calendar year: the sum of %d persons' posteriors",
                                  attr(d, "persons")))
}

#' @rdname autoplot.tarnwick
#' @exportS3Method ggplot2::autoplot
autoplot.tarnwick_groups <- function(object, ...) {
  needGgplot()
  d <- forestRows(object)
  d$label <- factor(sprintf("%s (%d)", d$label, d$asked),
                    levels = rev(sprintf("%s (%d)", d$label, d$asked)))
  overall <- sum(object$expected, na.rm = TRUE) / sum(object$asked)
  ggplot2::ggplot(d, ggplot2::aes(x = share, y = label)) +
    ggplot2::geom_vline(xintercept = overall, linetype = 2, colour = "grey50") +
    ggplot2::geom_errorbar(ggplot2::aes(xmin = shareLower, xmax = shareUpper), width = 0.2,
                           orientation = "y") +
    ggplot2::geom_point(ggplot2::aes(size = asked), shape = 15, show.legend = FALSE) +
    ggplot2::scale_x_continuous(labels = function(v) paste0(100 * v, "%")) +
    ggplot2::labs(x = sprintf("share, with %s%% intervals of the exact count distribution",
                              format(100 * attr(object, "level"))), y = NULL,
                  title = sprintf("Share %s", attr(object, "question")))
}

#' @rdname autoplot.tarnwick
#' @exportS3Method ggplot2::autoplot
autoplot.tarnwick_delays <- function(object, type = c("density", "cdf"), ...) {
  needGgplot()
  type <- match.arg(type)
  d <- as.data.frame(object)
  d$group <- groupLabels(d, attr(object, "by"))
  d$y <- d[[type]]
  ggplot2::ggplot(d, ggplot2::aes(x = w, y = y, colour = group)) +
    ggplot2::geom_line() +
    ggplot2::labs(x = "w (years from infection to diagnosis)", colour = NULL,
                  y = if (type == "cdf") "share diagnosed within w" else "density (per year)",
                  title = "Delay from infection to diagnosis")
}

#' @rdname autoplot.tarnwick
#' @exportS3Method ggplot2::autoplot
autoplot.tarnwick_person <- function(object, which = c("posterior", "measurements"),
                                     marker = NULL, ...) {
  needGgplot()
  which <- match.arg(which)
  plotArgs <- list(...)
  if (is.null(plotArgs$main)) plotArgs$main <- personTitle(object, substitute(object))
  if (which == "measurements") return(measurementsFigure(object, marker, plotArgs))
  # what plotPosterior() draws, computed on no device
  d <- offscreen(do.call(plotPosterior, c(list(object), plotArgs)))
  curve <- d$curve
  inside <- curve[curve$w >= d$interval[1] & curve$w <= d$interval[2], ]
  p <- ggplot2::ggplot(curve, ggplot2::aes(x = w, y = density)) +
    ggplot2::geom_area(data = inside, fill = "grey75") +
    ggplot2::geom_line() +
    ggplot2::geom_vline(xintercept = d$median) +
    ggplot2::labs(x = "w (years from infection to diagnosis)", y = "posterior density (per year)",
                  title = d$main)
  if (!is.null(d$within)) {
    asked <- curve[curve$w >= d$within[1] & curve$w <= d$within[2], ]
    p <- p + ggplot2::geom_area(data = asked, fill = "steelblue", alpha = 0.35) +
      ggplot2::labs(subtitle = sprintf("probability of the range asked: %.2f", d$prob))
  }
  p
}

# One marker's measurements, the mean at the median shift and the band over
# the credible interval, as plotMeasurements() computes them, in natural units.
measurementsFigure <- function(person, marker, plotArgs) {
  d <- offscreen(do.call(plotMeasurements, c(list(person), plotArgs)))
  if (is.null(marker)) marker <- if (nrow(d$VL$observed)) "VL" else "CD4"
  marker <- match.arg(marker, c("VL", "CD4"))
  m <- d[[marker]]
  if (!nrow(m$observed)) {
    inputError(sprintf("the person has no %s measurements to draw",
                       if (marker == "VL") "viral-load" else "CD4"))
  }
  natural <- if (marker == "VL") function(v) 10^v else function(v) pmax(v, 0)^2
  observed <- m$observed
  observed$value <- natural(observed$value)
  observed$shape <- ifelse(observed$censored, "below its detection limit", "measured")
  band <- data.frame(time = m$band$time, lower = natural(m$band$lower),
                     upper = natural(m$band$upper))
  trajectory <- data.frame(time = m$mean$time, value = natural(m$mean$value))
  p <- ggplot2::ggplot(observed, ggplot2::aes(x = time, y = value)) +
    ggplot2::geom_ribbon(data = band, ggplot2::aes(x = time, ymin = lower, ymax = upper),
                         inherit.aes = FALSE,
                         fill = "steelblue", alpha = 0.3) +
    ggplot2::geom_line(data = trajectory) +
    ggplot2::geom_vline(xintercept = c(-d$shift[["median"]], 0), linetype = c(2, 3),
                        colour = "grey40") +
    ggplot2::geom_point(ggplot2::aes(shape = shape)) +
    ggplot2::scale_shape_manual(values = c(measured = 19, `below its detection limit` = 6),
                                name = NULL) +
    ggplot2::labs(x = "years since diagnosis", y = unitLabels$natural[[marker]],
                  title = plotArgs$main,
                  subtitle = sprintf("median shift %.2f years, credible interval %.2f to %.2f",
                                     d$shift[["median"]], d$shift[["ciLower"]],
                                     d$shift[["ciUpper"]]))
  if (length(m$limits)) {
    p <- p + ggplot2::geom_hline(yintercept = natural(m$limits), linetype = 5, colour = "grey50")
  }
  tickText <- function(v) format(v, big.mark = ",", scientific = FALSE, trim = TRUE)
  p + if (marker == "VL") ggplot2::scale_y_log10(labels = tickText) else
    ggplot2::scale_y_sqrt(labels = tickText)
}

utils::globalVariables(c("rank", "ciLower", "ciUpper", "trueShift", "from", "to", "expected",
                         "mid", "lower", "upper", "diagnosed", "share", "label", "shareLower",
                         "shareUpper", "asked", "w", "y", "group", "density", "time", "value",
                         "censored", "shape", "median"))
