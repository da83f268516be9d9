#' Plot the posterior density of the time shift
#'
#' Draws the posterior density of the time shift `w` over an interval with
#' base graphics: the weight at `n` equally spaced points divided by the
#' normalising constant that [summarisePosterior()] computes (to a relative
#' accuracy of 1e-8).
#'
#' @inheritParams summarisePosterior
#' @param n the number of points, a whole number of at least 2.
#' @param engine `"fast"` or `"reference"`: how the normalising constant is
#'   found (see [summarisePosterior()]); with `"fast"` the density is formed
#'   on the log scale, so it is drawn also where the weight underflows.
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
                          upper = person$interval[["upper"]], n = 200,
                          engine = c("fast", "reference"), ...) {
  engine <- match.arg(engine)
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper)
  checkWholeNumber(n, "n", 2L)
  s <- personPosterior(fn, lim, 1e-8, numeric(), engine = engine, withMean = FALSE)
  if (!is.finite(s$logNormConst)) integrationError(s$status)
  if (s$status != "ok") integrationWarning(s$status)
  w <- seq(lim[1], lim[2], length.out = n)
  dens <- if (s$engine == "fast") {
    exp(fn$logWeight(w) - s$logNormConst)
  } else {
    fn$weight(w) / s$normConst
  }
  plotArgs <- utils::modifyList(list(x = w, y = dens, type = "l",
                                     xlab = "w (years from infection to diagnosis)",
                                     ylab = "posterior density"), list(...))
  do.call(graphics::plot, plotArgs)
  invisible(data.frame(w = w, density = dens))
}
