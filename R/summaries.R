# Posterior summaries of the time shift w for one person, from the pieces of
# R/pieces.R.

quantileNames <- function(probs) {
  paste0(formatC(100 * probs, format = "fg", width = 1, digits = max(2L, getOption("digits"))),
         "%")
}

#' Posterior summaries of the time shift for one person
#'
#' `summarisePosterior()` normalises the posterior weight of the time shift
#' `w` (years from infection to diagnosis) over an interval and returns its
#' normalising constant, mean, median, a central credible interval and,
#' optionally, the probability that `w` lies in a sub-interval.
#' `posteriorQuantiles()` returns posterior quantiles of `w`.
#'
#' A typical weight is far below the absolute tolerance of [IntegratePostW()],
#' so a single call over a wide interval stops after its first 15-point rule
#' with an error estimate that can be of the size of the value. These
#' functions therefore cut the interval into pieces: the weight is evaluated
#' on a grid of 65 points with [VPostW()]; the grid cell around its largest
#' value is zoomed into until neighbouring points differ by less than half, so
#' that a narrow posterior inside a wide interval gets pieces of its own
#' width; runs of cells where the weight is negligible become one piece. Each
#' piece is integrated with [IntegratePostW()] (and [IntegrateMeanPostW()] for
#' the mean), and the pieces that use more than their share of the tolerance
#' are bisected until the summed error estimates are at most `relTol` times
#' the summed values. The normalising constant is the sum of the piece
#' integrals and the mean the ratio of the two sums. A quantile is found in the
#' piece where the cumulative piece integrals reach its probability, as the
#' root of further integrals from the start of that piece. The ends of
#' `within` are kept as breakpoints, so its probability is a sum of pieces.
#'
#' A posterior feature much narrower than the grid spacing away from the
#' largest grid value (a second, very narrow mode) can be missed.
#'
#' Integration trouble is reported, not hidden: when a piece has a non-zero
#' error code, the relative error stays above `relTol`, the normalising
#' constant is zero (the weight underflows everywhere) or not finite, or the
#' weight is not finite at a grid point, `status` says so and a warning of
#' class `"tarnwick_integration_warning"` with the same message is raised. With
#' a zero or non-finite constant the other summaries are `NA`.
#'
#' @param person a list holding the fourteen model inputs `y`, `priorDesign`,
#'   `priorOffset`, `priorCoef`, `priorShape`, `beta`, `reCov`, `cd4Spec`,
#'   `cd4Data`, `vlSpec`, `vlData`, `reSpec`, `reData`, `residCov` (see
#'   [PostW()]) and usually `interval = c(lower = , upper = )`, like
#'   [examplePerson].
#' @param lower,upper finite numbers, `lower < upper`: the interval of `w`
#'   over which the posterior is normalised. The weight must be finite on it
#'   (for a non-integer `priorShape`, `lower >= -priorOffset`).
#' @param level the probability of the central credible interval, in (0, 1).
#' @param within `NULL` or a numeric vector `c(a, b)` with `a <= b`: the
#'   sub-interval whose posterior probability is returned as `prob` (for
#'   example the shifts that put the infection before a known arrival date).
#'   The part outside `[lower, upper]` carries no probability.
#' @param relTol the relative accuracy asked of the normalising constant (and
#'   of the integral of `w` times the weight): a positive number.
#' @param probs probabilities in \[0, 1\].
#' @return `summarisePosterior()` returns an object of class
#'   `"tarnwick_summary"`, a list with
#'   \describe{
#'     \item{`normConst`}{the integral of the weight over the interval;}
#'     \item{`mean`, `median`}{the posterior mean and median of `w`;}
#'     \item{`ciLower`, `ciUpper`, `level`}{the central credible interval of
#'       probability `level`;}
#'     \item{`prob`, `within`}{the probability of `within`, `NA` without it;}
#'     \item{`relError`}{the achieved relative error estimate of `normConst`;}
#'     \item{`errorCode`}{the largest error code of the piece integrals;}
#'     \item{`status`}{`"ok"`, or a short description of the trouble;}
#'     \item{`lower`, `upper`, `relTol`}{the settings used;}
#'     \item{`pieces`}{a data frame of the pieces: `lower`, `upper`, `value`,
#'       `errorEstimate`, `errorCode` and the same three for the mean
#'       integrand.}
#'   }
#'   `posteriorQuantiles()` returns a numeric vector of quantiles, named like
#'   those of [stats::quantile()].
#' @seealso [plotPosterior()] for the density, [runCohort()] for many persons.
#' @examples
#' data(examplePerson)
#' s <- summarisePosterior(examplePerson, within = c(0, 2))
#' s
#' s$relError
#' posteriorQuantiles(examplePerson, c(0.025, 0.25, 0.75, 0.975))
#' @export
summarisePosterior <- function(person, lower = person$interval[["lower"]],
                               upper = person$interval[["upper"]], level = 0.95, within = NULL,
                               relTol = 1e-8) {
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper)
  if (!isNumber(level) || !(level > 0 && level < 1)) {
    inputError("`level` must be a number between 0 and 1")
  }
  if (!is.null(within)) {
    if (!is.numeric(within) || length(within) != 2L || anyNA(within) || within[1] > within[2]) {
      inputError("`within` must be NULL or c(a, b) with a <= b")
    }
    within <- as.numeric(within)
  }
  relTol <- checkedRelTol(relTol)
  cuts <- if (is.null(within)) numeric() else pmin(pmax(within, lim[1]), lim[2])
  pc <- posteriorPieces(fn, lim[1], lim[2], relTol, fixed = cuts, withMean = TRUE)
  out <- list(normConst = pc$normConst, mean = NA_real_, median = NA_real_,
              ciLower = NA_real_, ciUpper = NA_real_, level = level, prob = NA_real_,
              within = within, relError = pc$relError, errorCode = pc$errorCode,
              status = pc$status, lower = lim[1], upper = lim[2], relTol = relTol,
              pieces = pc$pieces)
  if (usable(pc)) {
    p <- pc$pieces
    out$mean <- sum(p$meanValue) / pc$normConst
    qs <- piecesQuantiles(fn, p, c(0.5, (1 - level) / 2, (1 + level) / 2))
    out[c("median", "ciLower", "ciUpper")] <- as.list(qs)
    if (!is.null(within)) {
      inside <- p$lower >= cuts[1] & p$upper <= cuts[2]
      out$prob <- sum(p$value[inside]) / pc$normConst
    }
  }
  if (out$status != "ok") integrationWarning(out$status)
  structure(out, class = "tarnwick_summary")
}

#' @rdname summarisePosterior
#' @export
posteriorQuantiles <- function(person, probs, lower = person$interval[["lower"]],
                               upper = person$interval[["upper"]], relTol = 1e-8) {
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper)
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    inputError("`probs` must be probabilities in [0, 1]")
  }
  relTol <- checkedRelTol(relTol)
  pc <- posteriorPieces(fn, lim[1], lim[2], relTol)
  if (pc$status != "ok") integrationWarning(pc$status)
  qs <- if (usable(pc)) piecesQuantiles(fn, pc$pieces, probs) else rep(NA_real_, length(probs))
  stats::setNames(qs, quantileNames(probs))
}

#' @export
print.tarnwick_summary <- function(x, digits = 4, ...) {
  num <- function(v) format(signif(v, digits))
  cat(sprintf("Posterior of the time shift w on [%s, %s]\n", num(x$lower), num(x$upper)))
  pieces <- if (is.null(x$pieces)) 0L else nrow(x$pieces)
  rows <- c(
    "normalising constant" = sprintf("%s (relative error %s, %d pieces)", num(x$normConst),
                                     format(signif(x$relError, 2)), pieces),
    "mean" = num(x$mean),
    "median" = num(x$median),
    stats::setNames(sprintf("%s to %s", num(x$ciLower), num(x$ciUpper)),
                    sprintf("%s%% credible interval", format(100 * x$level))),
    if (!is.null(x$within)) {
      stats::setNames(num(x$prob), sprintf("P(%s <= w <= %s)", num(x$within[1]),
                                           num(x$within[2])))
    },
    "status" = x$status
  )
  cat(sprintf("  %-24s %s\n", names(rows), rows), sep = "")
  invisible(x)
}
