# The native engine: one person's inputs read once, the log posterior weight
# at many shifts, and the posterior summaries in one call. The summaries come
# from the engine ("fast") or from the pieces of R/pieces.R through the six
# routines ("reference"); a person the engine cannot take goes the reference
# way, so its error or status reads as it always has. Censored viral loads
# only the engine takes into account: for such a person its error stands.

#' Log posterior weight of one person from the engine
#'
#' log l(w) - (priorOffset + w)^priorShape exp(eta(w)) at every element of
#' `ws`, never exponentiated, so it stays finite where [VPostW()] underflows.
#' With censored viral loads (see censoredFlags()) l(w) is the density of
#' the observed values times the probability of the censored ones given them.
#' Inputs the engine cannot take stop with an error of class (the C++
#' exception's type, "C++Error", "error", "condition"); the reference weight
#' then decides.
#'
#' @param ws numeric vector of time shifts.
#' @param person a list holding the fourteen model inputs by name, and
#'   optionally `censored`.
#' @return A numeric vector of log weights, one per element of `ws`; with
#'   censored values, their estimated relative errors as attribute `relError`.
#' @noRd
logPostW <- function(ws, person) {
  p <- function(name) person[[name]]
  .Call(`_tarnwick_LogPostW`, ws, p("y"), p("priorDesign"), p("priorOffset"), p("priorCoef"),
        p("priorShape"), p("beta"), p("reCov"), p("cd4Spec"), p("cd4Data"), p("vlSpec"),
        p("vlData"), p("reSpec"), p("reData"), p("residCov"), censoredFlags(person))
}

engines <- c("fast", "reference")

# normConst, logNormConst, mean, quantiles (at probs), prob, tail (the share
# of the posterior above tailFrom, NA without it), relError, errorCode,
# status, pieces and the engine that produced them.
personPosterior <- function(fn, lim, relTol, probs, within = NULL, engine = "fast",
                            withMean = TRUE, tailFrom = NULL) {
  censored <- length(fn$inputs$censored) > 0
  if (engine == "fast" && censored) {
    return(fastPosterior(fn$inputs, lim, relTol, probs, within, tailFrom))
  }
  if (censored) {
    inputError("censored viral loads need engine = \"fast\": the six routines would take ",
               "the detection limits for measured values")
  }
  if (engine == "fast") {
    s <- tryCatch(fastPosterior(fn$inputs, lim, relTol, probs, within, tailFrom),
                  error = function(e) NULL)
    if (!is.null(s)) return(s)
  }
  referencePosterior(fn, lim, relTol, probs, within, withMean, tailFrom)
}

fastPosterior <- function(x, lim, relTol, probs, within, tailFrom = NULL) {
  s <- .Call(`_tarnwick_SummarisePosterior`, lim[1], lim[2],
             if (is.null(within)) numeric() else within, as.numeric(probs), relTol,
             if (is.null(tailFrom)) NA_real_ else tailFrom, x$y,
             x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape, x$beta, x$reCov,
             x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec, x$reData, x$residCov,
             censoredFlags(x))
  if (!is.null(s$pieces)) {
    s$pieces <- structure(s$pieces, class = "data.frame",
                          row.names = c(NA_integer_, -length(s$pieces$lower)))
  }
  s$engine <- "fast"
  s
}

referencePosterior <- function(fn, lim, relTol, probs, within, withMean, tailFrom = NULL) {
  cuts <- if (is.null(within)) numeric() else pmin(pmax(within, lim[1]), lim[2])
  pc <- posteriorPieces(fn, lim[1], lim[2], relTol, fixed = c(cuts, fn$kinks(lim)),
                        withMean = withMean)
  out <- list(normConst = pc$normConst, logNormConst = log(pc$normConst), mean = NA_real_,
              quantiles = rep(NA_real_, length(probs)), prob = NA_real_, tail = NA_real_,
              relError = pc$relError, errorCode = pc$errorCode, status = pc$status,
              pieces = pc$pieces, engine = "reference")
  if (usable(pc)) {
    p <- pc$pieces
    if (withMean) out$mean <- sum(p$meanValue) / pc$normConst
    out$quantiles <- piecesQuantiles(fn, p, probs)
    if (!is.null(within)) {
      inside <- p$lower >= cuts[1] & p$upper <= cuts[2]
      out$prob <- sum(p$value[inside]) / pc$normConst
    }
    if (!is.null(tailFrom)) {
      # the pieces above, and the part above of the piece that holds tailFrom
      j <- which(p$lower < tailFrom & p$upper > tailFrom)
      above <- sum(p$value[p$lower >= tailFrom]) +
        if (length(j)) p$value[j] - fn$norm(p$lower[j], tailFrom)$value else 0
      out$tail <- above / pc$normConst
    }
  }
  out
}
