# A forest plot of the groups' shares with their intervals.

#' Forest plot of a group table
#'
#' Draws one row per group of a [groupTable()] result: its share (a square
#' sized by the persons asked) with its interval (a segment), the group and
#' its persons named on the left and the figures on the right, and the share
#' of all the persons of the table as a dashed line.
#'
#' @param x a result of [groupTable()].
#' @param col the colour of the squares and segments.
#' @param main the title; by default the question the share is of.
#' @param ... further arguments to [graphics::plot()], such as `xlim`.
#' @return Invisibly, what was drawn: a data frame of `row` (from the top),
#'   `label`, `asked`, `share`, `shareLower` and `shareUpper`, the groups
#'   with someone asked.
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 30, arrival = c(0, 10))
#' est <- runCohort(buildCohort(sim$measurements, sim$persons, model, ranges = NULL),
#'                  progress = FALSE)
#' plot(groupTable(est, by = "region", n = 100))
#' @export
plot.tarnwick_groups <- function(x, col = "black", main = NULL, ...) {
  d <- forestRows(x)
  if (!nrow(d)) inputError("no group of the table has a person asked")
  if (is.null(main)) main <- sprintf("Share %s", attr(x, "question"))
  n <- nrow(d)
  op <- graphics::par(mar = c(4.5, 1, 3, 1))
  on.exit(graphics::par(op))
  width <- max(d$shareUpper) - min(d$shareLower, 0)
  plotArgs <- utils::modifyList(list(
    x = c(min(d$shareLower, 0) - 0.55 * width, max(d$shareUpper) + 0.45 * width),
    y = c(0.5, n + 0.5), type = "n", axes = FALSE, xlab = "", ylab = "", main = main), list(...))
  do.call(graphics::plot, plotArgs)
  ticks <- pretty(c(min(d$shareLower, 0), max(d$shareUpper)))
  ticks <- ticks[ticks >= 0 & ticks <= 1]
  graphics::axis(1, at = ticks, labels = paste0(100 * ticks, "%"))
  graphics::mtext(sprintf("share, with %s%% intervals of the exact count distribution",
                          format(100 * attr(x, "level"))), side = 1, line = 2.5)
  y <- n + 1 - d$row
  overall <- sum(x$expected, na.rm = TRUE) / sum(x$asked)
  graphics::abline(v = overall, lty = 2, col = "grey50")
  graphics::segments(d$shareLower, y, d$shareUpper, y, col = col, lwd = 1.5)
  graphics::points(d$share, y, pch = 15, col = col, cex = 0.6 + 1.4 * sqrt(d$asked / max(d$asked)))
  left <- graphics::par("usr")[1]
  right <- graphics::par("usr")[2]
  graphics::text(left, y, sprintf("%s (%d)", d$label, d$asked), adj = 0, cex = 0.85)
  graphics::text(right, y, sprintf("%.1f%% (%.1f-%.1f)", 100 * d$share, 100 * d$shareLower,
                                   100 * d$shareUpper), adj = 1, cex = 0.85)
  invisible(d)
}

# The rows of the forest plot: the groups with someone asked, in table order.
forestRows <- function(x) {
  label <- groupLabels(as.data.frame(x), attr(x, "by"))
  keep <- x$asked > 0
  data.frame(row = seq_len(sum(keep)), label = label[keep], asked = x$asked[keep],
             share = x$share[keep], shareLower = x$shareLower[keep],
             shareUpper = x$shareUpper[keep], stringsAsFactors = FALSE)
}
