#' Plot a person's measurements against the model
#'
#' Draws the observed viral loads and CD4 values of one person over the time
#' since diagnosis, in two panels, with the model's mean trajectories (the
#' fixed effects at the person's covariates) at the posterior median shift,
#' and a band that spans the mean trajectories over the central credible
#' interval of the shift, from where all of them have started. A trajectory
#' starts at its infection, `w` years before diagnosis; the infection at the
#' median shift and the diagnosis are marked. The person's own random effects
#' move their measurements away from the mean by a level and a slope of
#' their own; the posterior weighs that through the model's covariance. A
#' viral load below its detection limit is drawn at the limit as a downward
#' triangle.
#'
#' @inheritParams plotPosterior
#' @param shifts the number of shifts, equally spaced over the credible
#'   interval, whose mean trajectories make up the band; at least 2.
#' @param main the title over both panels.
#' @param col the colour of the points and the mean trajectories.
#' @param shade the fill colour of the band.
#' @param units `"natural"` to label the value axes in cells/\eqn{\mu}L (on a
#'   square-root axis) and copies/mL (on a log axis), `"model"` to label them
#'   in the model's units (square root of cells/\eqn{\mu}L, log10 copies/mL);
#'   the values drawn are on the model's scale either way. A detection limit
#'   (the value of a viral load reported below it) is drawn as a dashed line.
#' @param ylab `NULL` for labels that name the units, or the labels of the
#'   two panels' value axes, named `VL` and `CD4`.
#' @return Invisibly, what was drawn: a list with `shift` (the median and the
#'   credible interval of `w`) and, for each of `VL` and `CD4`, `observed`
#'   (a data frame of `time`, `value` and `censored`), `mean` (`time`, `value`: the
#'   trajectory at the median shift) and `band` (`time`, `lower`, `upper`);
#'   the last two are `NULL` for a marker without measurements; `ticks` (a
#'   data frame of the value axis' ticks `at`, on the model's scale, and
#'   their `label`s, in natural units) and `limits` (the detection limits
#'   drawn, on the model's scale). Errors and
#'   warnings as for [plotPosterior()].
#' @examples
#' data(examplePerson)
#' d <- plotMeasurements(examplePerson)
#' d$shift
#' @export
plotMeasurements <- function(person, lower = person$interval[["lower"]],
                             upper = person$interval[["upper"]],
                             engine = c("fast", "reference"), level = 0.95, shifts = 25,
                             main = personTitle(person, substitute(person)), col = "black",
                             shade = grDevices::adjustcolor("steelblue", alpha.f = 0.3),
                             units = c("natural", "model"), ylab = NULL) {
  engine <- match.arg(engine, engines)
  units <- match.arg(units)
  if (is.null(ylab)) ylab <- unitLabels[[units]]
  checkWholeNumber(shifts, "shifts", 2L)
  v <- posteriorView(person, lower, upper, level, engine)
  panels <- markerPanels(person)
  times <- unlist(lapply(panels, function(m) m$data$DTime))
  to <- max(0, times)
  from <- -v$median - 0.04 * (to + v$median)
  to <- to + 0.04 * (to - from)
  grid <- seq(from, to, length.out = 241)
  ws <- seq(v$interval[1], v$interval[2], length.out = shifts)
  drawn <- lapply(panels, function(m) {
    observed <- data.frame(time = m$data$DTime, value = m$y, censored = m$censored)
    if (!nrow(observed)) return(list(observed = observed, mean = NULL, band = NULL))
    at <- sort(c(-v$median, grid[grid > -v$median]))
    # where the trajectories of every shift of the interval have started
    common <- sort(c(-v$interval[1], grid[grid > -v$interval[1]]))
    curves <- vapply(ws, function(w) markerMean(m, w, common), common)
    list(observed = observed, mean = data.frame(time = at, value = markerMean(m, v$median, at)),
         band = data.frame(time = common, lower = apply(curves, 1, min),
                           upper = apply(curves, 1, max)))
  })
  # natural units: room for labels such as "50,000", the axis title beyond them
  natural <- units == "natural"
  op <- graphics::par(mfrow = c(2, 1), mar = c(4, if (natural) 6.2 else 4.5, 0.6, 1),
                      oma = c(0, 0, 3.2, 0))
  on.exit(graphics::par(op))
  named <- c(VL = "viral-load", CD4 = "CD4")
  legendIn <- names(panels)[!vapply(drawn, function(d) is.null(d$mean), NA)][1]
  for (marker in names(panels)) {
    d <- drawn[[marker]]
    values <- c(d$observed$value, d$band$lower, d$band$upper)
    graphics::plot(c(from, to), if (length(values)) range(values) else c(0, 1), type = "n",
                   xlab = "years since diagnosis", ylab = if (natural) "" else ylab[[marker]],
                   yaxt = if (is.null(d$mean) || natural) "n" else "s")
    if (natural) graphics::title(ylab = ylab[[marker]], line = 4.6)
    if (!is.null(d$mean) && natural) {
      drawn[[marker]]$ticks <- naturalAxis(marker, range(values))
    }
    limits <- unique(d$observed$value[d$observed$censored])
    drawn[[marker]]$limits <- limits
    if (length(limits)) {
      graphics::abline(h = limits, lty = 5, col = "grey50")
      graphics::text(to, limits, adj = c(1, -0.4), cex = 0.75, col = "grey30",
                     sprintf("detection limit %s", if (natural) {
                       paste(format(signif(10^limits, 3), big.mark = ",", scientific = FALSE),
                             "copies/mL")
                     } else {
                       format(signif(limits, 3))
                     }))
    }
    graphics::abline(v = c(-v$median, 0), lty = c(2, 3), col = "grey40")
    if (is.null(d$mean)) {
      graphics::text(mean(c(from, to)), 0.5, sprintf("no %s measurements", named[[marker]]))
      next
    }
    graphics::polygon(c(d$band$time, rev(d$band$time)), c(d$band$lower, rev(d$band$upper)),
                      col = shade, border = NA)
    graphics::lines(d$mean$time, d$mean$value, col = col, lwd = 1.5)
    graphics::points(d$observed$time, d$observed$value,
                     pch = ifelse(d$observed$censored, 6, 19), col = col, cex = 0.8)
    if (identical(marker, legendIn)) {
      # on the left, away from where the trajectory starts
      low <- d$mean$value[1] < mean(range(values))
      below <- any(drawn$VL$observed$censored)
      keep <- c(TRUE, below, TRUE, TRUE, TRUE, TRUE)
      graphics::legend(if (low) "topleft" else "bottomleft", bty = "n", cex = 0.8,
                       legend = c("measured", "viral load below its detection limit",
                                  "model mean at the median shift",
                                  sprintf("means over the %s%% credible interval",
                                          format(100 * v$level)),
                                  "infection (median shift)", "diagnosis")[keep],
                       pch = c(19, 6, NA, NA, NA, NA)[keep], lty = c(NA, NA, 1, NA, 2, 3)[keep],
                       col = c(col, col, col, NA, "grey40", "grey40")[keep],
                       fill = c(NA, NA, NA, shade, NA, NA)[keep], border = NA, x.intersp = 0.8)
    }
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 1.6, font = 2, cex = 1.2)
  graphics::mtext(sprintf("median shift %.2f years, %s%% credible interval %.2f to %.2f",
                          v$median, format(100 * v$level), v$interval[1], v$interval[2]),
                  side = 3, outer = TRUE, line = 0.4, cex = 0.85)
  invisible(c(list(shift = c(median = v$median, ciLower = v$interval[1],
                             ciUpper = v$interval[2])), drawn))
}

unitLabels <- list(natural = c(VL = "viral load (copies/mL, log axis)",
                               CD4 = "CD4 (cells/\u00b5L, square-root axis)"),
                   model = c(VL = "viral load (log10 copies/mL)",
                             CD4 = "CD4 (square root of cells/\u00b5L)"))

# Ticks in cells/uL or copies/mL at their places on the model's scale
# (square root of CD4, log10 of the viral load).
naturalAxis <- function(marker, range) {
  if (marker == "CD4") {
    at <- pretty(pmax(range, 0)^2, n = 6)
    at <- at[at >= 0]
    tickLabels <- format(at, big.mark = ",", trim = TRUE)
    at <- sqrt(at)
  } else {
    at <- seq(floor(range[1]), ceiling(range[2]))
    # 2 and 5 times the powers of ten as well when few decades are drawn
    if (length(at) <= 4) at <- sort(c(at, outer(log10(c(2, 5)), at, `+`)))
    tickLabels <- vapply(10^at, function(v) {
      if (v < 1e5) format(v, big.mark = ",", scientific = FALSE, trim = TRUE) else
        sub("e\\+0?", "e", format(v, scientific = TRUE))
    }, "")
  }
  graphics::axis(2, at = at, labels = tickLabels, las = 1, cex.axis = 0.8)
  data.frame(at = at, label = tickLabels, stringsAsFactors = FALSE)
}

# The two markers of a person: design template and records, coefficients,
# outcomes and their censored flags; y holds the viral loads first and beta
# the CD4 coefficients first.
markerPanels <- function(person) {
  nV <- nrow(person$vlData)
  pc <- ncol(person$cd4Spec$dm)
  pv <- ncol(person$vlSpec$dm)
  coefs <- as.vector(person$beta)
  nC <- nrow(person$cd4Data)
  censored <- censoredFlags(person)
  list(VL = list(kind = "vl", spec = person$vlSpec, data = person$vlData,
                 coef = coefs[pc + seq_len(pv)], y = person$y[seq_len(nV)],
                 censored = if (length(censored)) censored else rep(FALSE, nV)),
       CD4 = list(kind = "cd4", spec = person$cd4Spec, data = person$cd4Data,
                  coef = coefs[seq_len(pc)], y = person$y[nV + seq_len(nC)],
                  censored = rep(FALSE, nC)))
}

# The marker's mean at times since diagnosis t for the shift w, through the
# library's own design rebuild; every row shares the person's template row.
markerMean <- function(m, w, t) {
  spec <- m$spec
  spec$dm <- spec$dm[rep(1L, length(t)), , drop = FALSE]
  records <- data.frame(DTime = t, Age = m$data$Age[1], Calendar = m$data$Calendar[1])
  drop(rebuildDesign(m$kind, spec, records, w) %*% m$coef)
}
