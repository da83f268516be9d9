# Posterior summaries of the time shift w for one person. The library's
# absolute tolerance is far above a typical weight, so one integral over the
# whole interval stops after its first 15-point rule; the summaries instead sum
# integrals over pieces, refined until the summed error estimate is small
# relative to the summed value.

modelInputNames <- c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape", "beta",
                     "reCov", "cd4Spec", "cd4Data", "vlSpec", "vlData", "reSpec", "reData",
                     "residCov")

integrationWarning <- function(status) {
  warning(warningCondition(status, class = "tarnwick_integration_warning", call = NULL))
}

isNumber <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

# The weight and the two integrals bound to one person's inputs; the calls name
# the inputs, so an error message shows a short call rather than the data.
personFunctions <- function(person) {
  if (!is.list(person)) inputError("a person must be a list of the fourteen model inputs")
  absent <- setdiff(modelInputNames, names(person))
  if (length(absent)) inputError("person lacks model inputs: ", paste(absent, collapse = ", "))
  x <- person[modelInputNames]
  list(
    weight = function(ws) {
      VPostW(ws, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape, x$beta, x$reCov,
             x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec, x$reData, x$residCov)
    },
    norm = function(a, b) {
      IntegratePostW(a, b, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape, x$beta,
                     x$reCov, x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec, x$reData,
                     x$residCov)
    },
    mean = function(a, b) {
      IntegrateMeanPostW(a, b, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape,
                         x$beta, x$reCov, x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec,
                         x$reData, x$residCov)
    }
  )
}

checkedLimits <- function(lower, upper) {
  if (!isNumber(lower) || !isNumber(upper) || !is.finite(lower) || !is.finite(upper) ||
      lower >= upper) {
    inputError("`lower` and `upper` must be finite numbers with lower < upper")
  }
  c(as.numeric(lower), as.numeric(upper))
}

checkedRelTol <- function(relTol) {
  if (!isNumber(relTol) || !(relTol > 0) || !is.finite(relTol)) {
    inputError("`relTol` must be a positive number")
  }
  relTol
}

# Breakpoints of the pieces from the weight on a grid. The cell around the
# largest grid value is zoomed into until neighbouring points differ by less
# than half, so a narrow peak gets pieces of its own width; runs of cells where
# the weight is negligible against its largest value become one piece.
gridBreaks <- function(fn, lower, upper, relTol, fixed, cells = 64L, zoomPoints = 17L,
                       maxZoom = 20L) {
  x <- sort(unique(c(seq(lower, upper, length.out = cells + 1L), fixed)))
  v <- fn$weight(x)
  levelX <- x
  levelV <- v
  for (depth in seq_len(maxZoom)) {
    if (!all(is.finite(levelV))) break
    i <- which.max(levelV)
    nb <- c(i - 1L, i + 1L)
    nb <- nb[nb >= 1L & nb <= length(levelX)]
    if (levelV[i] == 0 || min(levelV[nb]) >= 0.5 * levelV[i]) break
    levelX <- seq(levelX[min(nb, i)], levelX[max(nb, i)], length.out = zoomPoints)
    levelV <- fn$weight(levelX)
    x <- c(x, levelX)
    v <- c(v, levelV)
  }
  keep <- !duplicated(x)
  o <- order(x[keep])
  x <- x[keep][o]
  v <- v[keep][o]
  if (!all(is.finite(v))) return(list(x = x, v = v))
  n <- length(x)
  small <- v <= 1e-3 * relTol * max(v)
  smallCell <- small[-1L] & small[-n]
  drop <- c(FALSE, smallCell[-1L] & smallCell[-(n - 1L)], FALSE) & !(x %in% fixed)
  list(x = x[!drop], v = v[!drop])
}

integratePieces <- function(fn, a, b, withMean) {
  r <- function(f) matrix(unlist(Map(f, a, b), use.names = FALSE), nrow = 3L)
  norm <- r(fn$norm)
  out <- data.frame(lower = a, upper = b, value = norm[1L, ], errorEstimate = norm[2L, ],
                    errorCode = as.integer(norm[3L, ]))
  if (withMean) {
    m <- r(fn$mean)
    out$meanValue <- m[1L, ]
    out$meanErrorEstimate <- m[2L, ]
    out$meanErrorCode <- as.integer(m[3L, ])
  }
  out
}

# Share of the relative tolerance that each piece uses up; the pieces are fine
# enough when the shares add up to at most 1. Once the summed error estimates
# are within a few times the integrator's rounding floor (50 machine epsilons
# of each value) and the noise of the weight, splitting gains nothing.
toleranceShares <- function(pieces, relTol) {
  floor <- 256 * .Machine$double.eps
  share <- pieces$errorEstimate / (relTol * sum(pieces$value))
  atFloor <- sum(pieces$errorEstimate) <= floor * sum(abs(pieces$value))
  if (!is.null(pieces$meanValue)) {
    share <- share + pieces$meanErrorEstimate / (relTol * sum(abs(pieces$meanValue)))
    atFloor <- atFloor &&
      sum(pieces$meanErrorEstimate) <= floor * sum(abs(pieces$meanValue))
  }
  structure(share, atFloor = atFloor)
}

# Pieces of [lower, upper] and their integrals, refined by bisecting the pieces
# with the largest error estimates. Stops when the tolerance is met, at the
# rounding floor, or at `maxPieces` or `maxRounds`.
posteriorPieces <- function(fn, lower, upper, relTol, fixed = numeric(), withMean = FALSE,
                            maxPieces = 2000L, maxRounds = 60L) {
  grid <- gridBreaks(fn, lower, upper, relTol, fixed)
  bad <- which(!is.finite(grid$v))
  if (length(bad)) {
    v <- grid$v[bad[1L]]
    status <- sprintf("weight is %s at w = %.6g", format(v), grid$x[bad[1L]])
    return(list(pieces = NULL, normConst = if (is.nan(v)) NaN else v, relError = NA_real_,
                errorCode = NA_integer_, status = status))
  }
  x <- grid$x
  pieces <- integratePieces(fn, x[-length(x)], x[-1L], withMean)
  for (pass in seq_len(maxRounds)) {
    total <- sum(pieces$value)
    if (!is.finite(total) || total <= 0 || nrow(pieces) >= maxPieces) break
    share <- toleranceShares(pieces, relTol)
    if (sum(share) <= 1 || attr(share, "atFloor")) break
    # the largest shares that make up half of the total
    o <- order(share, decreasing = TRUE)
    split <- seq_len(nrow(pieces)) %in% o[seq_len(which(cumsum(share[o]) >= sum(share) / 2)[1])]
    a <- pieces$lower[split]
    b <- pieces$upper[split]
    mid <- a + (b - a) / 2
    halves <- integratePieces(fn, c(a, mid), c(mid, b), withMean)
    pieces <- rbind(pieces[!split, ], halves)
    pieces <- pieces[order(pieces$lower), ]
  }
  rownames(pieces) <- NULL
  total <- sum(pieces$value)
  relError <- sum(pieces$errorEstimate) / total
  errorCode <- max(c(pieces$errorCode, pieces$meanErrorCode))
  list(pieces = pieces, normConst = total, relError = relError, errorCode = errorCode,
       status = integrationStatus(total, relError, relTol, errorCode))
}

integrationStatus <- function(normConst, relError, relTol, errorCode) {
  if (is.finite(normConst) && normConst == 0) {
    return("normalising constant is zero: the weight underflows on the whole interval")
  }
  if (!is.finite(normConst)) return(sprintf("normalising constant is %s", format(normConst)))
  trouble <- c(if (errorCode > 0L) sprintf("integration error code %d", errorCode),
               if (!isTRUE(relError <= relTol)) {
                 sprintf("relative error %.3g above relTol %.3g", relError, relTol)
               })
  if (length(trouble)) paste(trouble, collapse = "; ") else "ok"
}

usable <- function(pc) is.finite(pc$normConst) && pc$normConst > 0

# Quantiles from the cumulative piece integrals: the piece in which the
# probability is reached, then a root of the integral from its lower end.
piecesQuantiles <- function(fn, pieces, probs) {
  total <- sum(pieces$value)
  cum <- c(0, cumsum(pieces$value) / total)
  cum[length(cum)] <- 1
  n <- nrow(pieces)
  vapply(probs, function(p) {
    if (p <= 0) return(pieces$lower[1L])
    if (p >= 1) return(pieces$upper[n])
    j <- findInterval(p, cum, all.inside = TRUE)
    a <- pieces$lower[j]
    b <- pieces$upper[j]
    target <- min((p - cum[j]) * total, pieces$value[j])
    f <- function(x) fn$norm(a, x)$value - target
    stats::uniroot(f, c(a, b), f.lower = -target, f.upper = pieces$value[j] - target,
                   tol = 1e-10 * (b - a))$root
  }, 0)
}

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
    q <- piecesQuantiles(fn, p, c(0.5, (1 - level) / 2, (1 + level) / 2))
    out[c("median", "ciLower", "ciUpper")] <- as.list(q)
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
  q <- if (usable(pc)) piecesQuantiles(fn, pc$pieces, probs) else rep(NA_real_, length(probs))
  stats::setNames(q, quantileNames(probs))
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
