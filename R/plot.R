#' Plot the posterior density of the time shift
#'
#' Draws the posterior density of the time shift `w` over an interval with
#' base graphics: the weight from [VPostW()] at `n` equally spaced points,
#' divided by the normalising constant that [summarisePosterior()] computes
#' (piecewise, to a relative accuracy of 1e-8).
#'
#' @inheritParams summarisePosterior
#' @param n the number of points, a whole number of at least 2.
#' @param ... further arguments to [graphics::plot()], such as `main`, `col`
#'   or `xlab`.
#' @return Invisibly, a data frame with columns `w` and `density`. When the
#'   posterior cannot be normalised (zero or non-finite constant, or a
#'   non-finite weight) the function stops with an error of class
#'   `"tarnwick_integration_error"` and draws nothing; other integration
#'   trouble gives a warning of class `"tarnwick_integration_warning"`.
#' @examples
#' data(examplePerson)
#' d <- plotPosterior(examplePerson, main = "examplePerson")
#' abline(v = examplePerson$trueShift, lty = 2)
#' head(d)
#' @export
plotPosterior <- function(person, lower = person$interval[["lower"]],
                          upper = person$interval[["upper"]], n = 200, ...) {
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper)
  checkWholeNumber(n, "n", 2L)
  pc <- posteriorPieces(fn, lim[1], lim[2], relTol = 1e-8)
  if (!usable(pc)) integrationError(pc$status)
  if (pc$status != "ok") integrationWarning(pc$status)
  w <- seq(lim[1], lim[2], length.out = n)
  dens <- fn$weight(w) / pc$normConst
  plotArgs <- utils::modifyList(list(x = w, y = dens, type = "l",
                                     xlab = "w (years from infection to diagnosis)",
                                     ylab = "posterior density"), list(...))
  do.call(graphics::plot, plotArgs)
  invisible(data.frame(w = w, density = dens))
}
