# Posterior summaries of the time shift w for one person, from the pieces of
# R/pieces.R.

# A posterior with more than pileShare of its mass in the last pileWidth of the
# interval is cut off by the upper end: its 1 - pileShare quantile lies there.
pileWidth <- 0.01
pileShare <- 0.01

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
#' With `engine = "fast"` (the default) one call of the library does the
#' whole work on the log scale: the log weight is evaluated on a grid of 33
#' points (and at the ends of `within` and the kinks, the shifts where
#' `Age - w` or `Calendar - w` crosses a spline knot), its largest value is
#' refined into the mode by a local maximisation, and the weight divided by
#' its value at the mode is integrated by an adaptive 21-point Gauss-Kronrod
#' rule with breakpoints at the kinks, the ends of `within`, the mode and
#' around a peak narrower than the grid. One partition serves the normalising
#' constant, the mean and the cumulative weight; pieces are bisected until
#' every summary meets `relTol`. Quantiles are roots of the cumulative weight,
#' found by safeguarded Newton steps. Since the weight is normalised at its
#' mode, persons whose weight underflows as a number still get summaries
#' (`normConst` may then be 0 while `logNormConst` is finite).
#'
#' With `engine = "reference"`, and for a valid person the engine cannot
#' represent, the summaries come from the six routines: the weight is
#' evaluated on a grid of 65 points with [VPostW()];
#' the grid cell around its largest value is zoomed into until neighbouring
#' points differ by less than half; runs of cells where the weight is
#' negligible become one piece; each piece is integrated with
#' [IntegratePostW()] (and [IntegrateMeanPostW()] for the mean), and the
#' pieces that use more than their share of the tolerance are bisected until
#' the summed error estimates are at most `relTol` times the summed values.
#' The kinks and the ends of `within` are kept as breakpoints. A quantile is
#' the root of further integrals from the start of the piece where the
#' cumulative piece integrals reach its probability. A posterior feature much
#' narrower than the grid spacing away from the largest grid value (a second,
#' very narrow mode) can be missed by either engine.
#'
#' Inputs wrong for the model (a covariance that is not symmetric or not
#' positive definite, a non-finite measurement, a `censored` that is not
#' logical, a `priorShape` not above 0, a `lower` below the smallest shift the
#' data allow, ...) stop with an error of class `"tarnwick_input_error"` in
#' the engine's words, whichever engine is chosen: the engine checks the
#' person before the six routines see it. Any other error of the engine
#' surfaces as it is.
#'
#' Integration trouble is reported, not hidden: when a piece has a non-zero
#' error code, the relative error stays above `relTol`, the normalising
#' constant is zero (the weight underflows everywhere) or not finite, or the
#' weight is not finite at a grid point, `status` says so and a warning of
#' class `"tarnwick_integration_warning"` with the same message is raised. With
#' a zero or non-finite constant the other summaries are `NA`.
#'
#' A posterior that piles against the upper end is flagged too: when more
#' than 1% of it lies within the last 1% of the interval (its 99% quantile
#' lies there), the interval cuts off shifts the data support, and `status`
#' says `"piled against upper: ..."` with a warning of class
#' `"tarnwick_bound_warning"`; the summaries are those of the posterior on the
#' interval.
#'
#' @section Viral loads below the detection limit:
#' A person may carry `censored`, a logical vector with one element per viral
#' load (the first rows of `y`, as [buildPerson()] makes it): `TRUE` marks a
#' viral load reported below its detection limit, whose `y` entry is then the
#' limit on the model's scale. The likelihood in the weight is the normal
#' density of the observed values times the probability that the censored ones
#' lie below their limits given the observed ones, both from the same
#' covariance `Z reCov Z' + residCov`. With a diagonal `residCov` the
#' censored values are independent given the viral-load random effects, and
#' the probability is an integral over those (at most three, whatever the
#' number of censored values) of a product of `pnorm`s: for one value `pnorm`
#' itself, for more a Gauss-Hermite product rule centred at the integrand's
#' mode, on the log scale, its order raised until three successive orders
#' agree: the last two to `5e-9`, and the two before them to the same or,
#' where the differences decay, to ten times it; the weight's relative error
#' is the larger of the two differences, or with the decay the larger of the
#' last and a tenth of the one before. Where that rule converges slowly (the
#' integrand skewed along its widest axis, as when every viral load is
#' censored) the widest
#' axis is integrated line by line by Gauss-Legendre rules instead, with the
#' same stopping rule and the bounded tails beyond each line's ends in the
#' error. Exactly three censored values take a trivariate normal probability
#' instead: one integral over the first standardised value of bivariate
#' normal probabilities (\pkg{mvtnorm}'s deterministic bivariate rule), by
#' adaptive Gauss-Kronrod with its error estimate, the bivariate rule's
#' `1e-15` absolute error and the bounded part cut off in the error; where
#' that cannot be certified within the target (a correlation within `1e-6` of
#' `+-1`, conditional probabilities too small for the bivariate rule's absolute
#' accuracy) the rule above is used. It draws no random numbers. The rule's
#' accuracy has a floor of `1e-7` (relative): for such a person `status` is
#' `"ok"` when `relError` is within the larger of `relTol` and `1e-7`, and
#' `relError` still reports the error as estimated. With correlated residuals exactly
#' three censored values take the same trivariate integral, on their
#' conditional covariance, where it is certified within `5e-9`; otherwise the
#' probability comes from \pkg{mvtnorm}'s `mvtdst` (Genz's method; for two
#' values a bivariate rule exact to about `1e-15`, from three on a randomised
#' lattice rule asked for `1e-3`, started from a fixed seed; the caller's
#' random numbers are left as they were). The probability's error estimate
#' enters `relError`. Within a summary the log probability of two or more
#' censored values is read off polynomial interpolants in `log(w + c)` (`c`
#' where the earliest measurement's `log(DTime + w + 0.013)` is singular), one
#' per stretch of `[lower, upper]` between the points where the design changes
#' (where it is smooth), on 5 to 65 Chebyshev points each, built when the
#' summary first needs them, the rule at those points asked for four times its
#' usual agreement; the interpolant's error, estimated from its last Chebyshev
#' coefficients, and the rule's errors at its points, as interpolation carries
#' them, join each weight's relative error. A stretch where the rule's error at
#' a point exceeds `2.5e-8` is left to the rule itself. With three censored
#' values each probability costs some 0.02 ms and a person's summaries some 2
#' to 2.5 ms (of 16 and 40 measurements); with 4 to 10 each probability costs
#' some 0.06 to 0.2 ms, and a person's summaries some 5 to 15 ms; when every
#' viral load is censored the random effects are known from their prior
#' only, each probability costs some 4.5 ms
#' by the Gauss-Legendre axis, and a person's summaries some tenths of a second
#' (0.23 s for the bundled person on `[0, 12]`). Only the fast
#' engine takes censored values into account: with `engine = "reference"`
#' such a person stops with an input error.
#'
#' @param person a built person ([buildPerson()], or one of [buildCohort()]'s
#'   persons), or a list like it: the fourteen model inputs `y`, `priorDesign`,
#'   `priorOffset`, `priorCoef`, `priorShape`, `beta`, `reCov`, `cd4Spec`,
#'   `cd4Data`, `vlSpec`, `vlData`, `reSpec`, `reData`, `residCov` (see
#'   [PostW()]), optionally `censored` (see [summarisePosterior()]), and usually
#'   `interval = c(lower = , upper = )`, like [examplePerson].
#' @param lower,upper finite numbers, `lower < upper`: the interval of `w`
#'   over which the posterior is normalised. `lower` may be negative (an
#'   infection after diagnosis), down to the larger of `-priorOffset` (below
#'   it the prior's power of `priorOffset + w` is not defined) and minus the
#'   earliest measurement time (below it a measurement would precede the
#'   infection); a smaller `lower` stops with an error that says which. An
#'   `upper` above 120 years (a lifetime) is an input error.
#' @param level the probability of the central credible interval, in (0, 1).
#' @param within `NULL` or a numeric vector `c(a, b)` with `a <= b` (`b`
#'   may be `Inf`): the sub-interval whose posterior probability is returned
#'   as `prob` (for example the shifts that put the infection before a known
#'   arrival date). The part outside `[lower, upper]` carries no probability.
#'   The default is the person's own `within`, as [buildCohort()] stores it.
#' @param relTol the relative accuracy asked of the normalising constant (and
#'   of the integral of `w` times the weight): a positive number.
#' @param probs probabilities in \[0, 1\].
#' @param engine `"fast"` (the library's engine) or `"reference"` (the six
#'   routines); see Details.
#' @param x a summary.
#' @param row.names,optional as for [as.data.frame()].
#' @param ... ignored.
#' @return `summarisePosterior()` returns an object of class
#'   `"tarnwick_summary"`, a list with
#'   \describe{
#'     \item{`normConst`}{the integral of the weight over the interval;}
#'     \item{`logNormConst`}{its natural logarithm, finite also where
#'       `normConst` underflows (fast engine);}
#'     \item{`mean`, `median`}{the posterior mean and median of `w`;}
#'     \item{`ciLower`, `ciUpper`, `level`}{the central credible interval of
#'       probability `level`;}
#'     \item{`prob`, `within`}{the probability of `within`, `NA` without it;}
#'     \item{`relError`}{the achieved relative error estimate: of `normConst`
#'       (reference engine); of every summary (fast engine): it bounds the
#'       relative error of `normConst`, `mean`, `median`, `ciLower` and
#'       `ciUpper` (each relative to its size, but at least a thousandth of
#'       `upper - lower`) and the absolute error of `prob`, the error of the
#'       integration and that of the weight's own values (censored viral
#'       loads) together;}
#'     \item{`errorCode`}{the largest error code of the piece integrals (fast
#'       engine: 1 when the limit of 1000 pieces is reached, 3 when a piece
#'       is too small to split);}
#'     \item{`status`}{`"ok"`, or a short description of the trouble;}
#'     \item{`statusCode`}{the kind of status, a factor with levels `"ok"`,
#'       `"tolerance"` (relTol not met or an integration error code),
#'       `"piled"` (piled against `upper`), `"underflow"` (the weight
#'       underflows on the whole interval) and `"error"` (a weight or constant
#'       that is not finite; in a cohort, a person that failed);}
#'     \item{`lower`, `upper`, `relTol`}{the settings used;}
#'     \item{`pieces`}{a data frame of the pieces: `lower`, `upper`, `value`,
#'       `errorEstimate`, `errorCode` and the same three for the mean
#'       integrand;}
#'     \item{`engine`}{the engine that produced them.}
#'   }
#'   `as.data.frame()` gives its figures as one row: every element but
#'   `pieces`, with `within` as `withinLower` and `withinUpper` (`NA` without
#'   it). `posteriorQuantiles()` returns a numeric vector of quantiles, named
#'   like those of [stats::quantile()].
#' @seealso [plotPosterior()] for the density, [runCohort()] for many persons.
#' @examples
#' data(examplePerson)
#' s <- summarisePosterior(examplePerson, within = c(0, 2))
#' s
#' s$relError
#' posteriorQuantiles(examplePerson, c(0.025, 0.25, 0.75, 0.975))
#' @export
summarisePosterior <- function(person, lower = person$interval[["lower"]],
                               upper = person$interval[["upper"]], level = 0.95,
                               within = person$within, relTol = 1e-8,
                               engine = c("fast", "reference")) {
  r <- posteriorRequest(person, lower, upper, relTol, engine)
  level <- checkedLevel(level)
  within <- checkedWithin(within)
  lim <- r$lim
  s <- r$summary(level, within)
  out <- list(normConst = s$normConst, logNormConst = s$logNormConst, mean = s$mean,
              median = s$quantiles[1], ciLower = s$quantiles[2], ciUpper = s$quantiles[3],
              level = level, prob = s$prob, within = within, relError = s$relError,
              errorCode = s$errorCode, status = s$status, statusCode = s$statusCode,
              lower = lim[1], upper = lim[2], relTol = r$relTol, pieces = s$pieces, engine = s$engine)
  if (out$status != "ok") integrationWarning(out$status)
  if (out$status == "ok" && isTRUE(s$tail > pileShare)) {
    # Piled: only now its 1 - pileShare quantile, for the message.
    pile <- r$ask(1 - pileShare, warn = FALSE)
    out$status <- sprintf(paste0(
      "piled against upper: more than %g%% of the posterior lies within the last %g%% of ",
      "[%s, %s] (its %g%% quantile is %s); widen the interval"), 100 * pileShare,
      100 * pileWidth, shown(lim[1]), shown(lim[2]), 100 * (1 - pileShare),
      shown(signif(pile$quantiles[1], 4)))
    out$statusCode <- factor("piled", statusCodes)
    boundWarning(out$status)
  }
  structure(out, class = "tarnwick_summary")
}

#' @rdname summarisePosterior
#' @export
posteriorQuantiles <- function(person, probs, lower = person$interval[["lower"]],
                               upper = person$interval[["upper"]], relTol = 1e-8,
                               engine = c("fast", "reference")) {
  r <- posteriorRequest(person, lower, upper, relTol, engine)
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    inputError("`probs` must be probabilities in [0, 1]")
  }
  s <- r$ask(probs)
  stats::setNames(s$quantiles, quantileNames(probs))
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

#' @rdname summarisePosterior
#' @export
as.data.frame.tarnwick_summary <- function(x, row.names = NULL, optional = FALSE, ...) {
  ab <- if (length(x$within) == 2) x$within else c(NA_real_, NA_real_)
  cells <- c(x[c("normConst", "logNormConst", "mean", "median", "ciLower", "ciUpper", "level",
                 "prob")], list(withinLower = ab[1], withinUpper = ab[2]),
             x[c("relError", "errorCode", "status", "statusCode", "lower", "upper", "relTol",
                 "engine")])
  plainTable(list2DF(lapply(cells, function(v) if (is.null(v)) NA else v)), row.names)
}
