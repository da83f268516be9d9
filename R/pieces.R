# Piecewise integration of one person's weight. The library's absolute
# tolerance is far above a typical weight, so one integral over the whole
# interval stops after its first 15-point rule; the summaries instead sum
# integrals over pieces, refined until the summed error estimate is small
# relative to the summed value.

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
  merged <- c(FALSE, smallCell[-1L] & smallCell[-(n - 1L)], FALSE) & !(x %in% fixed)
  list(x = x[!merged], v = v[!merged])
}

integratePieces <- function(fn, a, b, withMean) {
  r <- function(f) matrix(unlist(Map(f, a, b), use.names = FALSE), nrow = 3L)
  weight <- r(fn$norm)
  out <- data.frame(lower = a, upper = b, value = weight[1L, ], errorEstimate = weight[2L, ],
                    errorCode = as.integer(weight[3L, ]))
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
  roundingFloor <- 256 * .Machine$double.eps
  share <- pieces$errorEstimate / (relTol * sum(pieces$value))
  atFloor <- sum(pieces$errorEstimate) <= roundingFloor * sum(abs(pieces$value))
  if (!is.null(pieces$meanValue)) {
    share <- share + pieces$meanErrorEstimate / (relTol * sum(abs(pieces$meanValue)))
    atFloor <- atFloor &&
      sum(pieces$meanErrorEstimate) <= roundingFloor * sum(abs(pieces$meanValue))
  }
  structure(share, atFloor = atFloor)
}

# Pieces of [lower, upper] and their integrals, refined by bisecting the pieces
# with the largest error estimates. Stops when the tolerance is met, at the
# rounding floor, or at `maxPieces` or `maxRounds`.
posteriorPieces <- function(fn, lower, upper, relTol, fixed = numeric(), withMean = FALSE,
                            maxPieces = 2000L, maxRounds = 60L) {
  breaks <- gridBreaks(fn, lower, upper, relTol, fixed)
  bad <- which(!is.finite(breaks$v))
  if (length(bad)) {
    v <- breaks$v[bad[1L]]
    status <- sprintf("weight is %s at w = %.6g", format(v), breaks$x[bad[1L]])
    return(list(pieces = NULL, normConst = if (is.nan(v)) NaN else v, relError = NA_real_,
                errorCode = NA_integer_, status = status))
  }
  x <- breaks$x
  pieces <- integratePieces(fn, x[-length(x)], x[-1L], withMean)
  for (pass in seq_len(maxRounds)) {
    total <- sum(pieces$value)
    if (!is.finite(total) || total <= 0 || nrow(pieces) >= maxPieces) break
    share <- toleranceShares(pieces, relTol)
    if (sum(share) <= 1 || attr(share, "atFloor")) break
    # the largest shares that make up half of the total
    o <- order(share, decreasing = TRUE)
    halved <- seq_len(nrow(pieces)) %in% o[seq_len(which(cumsum(share[o]) >= sum(share) / 2)[1])]
    a <- pieces$lower[halved]
    b <- pieces$upper[halved]
    mid <- a + (b - a) / 2
    halves <- integratePieces(fn, c(a, mid), c(mid, b), withMean)
    pieces <- rbind(pieces[!halved, ], halves)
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

