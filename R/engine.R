# The native engine: one person's inputs read once, the log posterior weight
# at many shifts, and the posterior summaries in one call. The summaries come
# from the engine ("fast") or from the pieces of R/pieces.R through the six
# routines ("reference"). Inputs wrong for the model are input errors on both
# paths, in the engine's words; only a valid person the engine cannot
# represent goes the reference way instead. Censored viral loads only the
# engine takes into account.

#' Log posterior weight of one person from the engine
#'
#' log l(w) - (priorOffset + w)^priorShape exp(eta(w)) at every element of
#' `ws`, never exponentiated, so it stays finite where [VPostW()] underflows.
#' With censored viral loads (see censoredFlags()) l(w) is the density of
#' the observed values times the probability of the censored ones given them.
#' Inputs the engine cannot take stop with an error of class (the C++
#' exception's type, "C++Error", "error", "condition").
#'
#' @param ws numeric vector of time shifts.
#' @param person a list holding the fourteen model inputs by name, and
#'   optionally `censored`.
#' @param over `NULL`, or `c(lower, upper)`: the censored values' probability
#'   read off the interpolants a summary over that interval uses.
#' @return A numeric vector of log weights, one per element of `ws`; with
#'   censored values, their estimated relative errors as attribute `relError`.
#' @noRd
logPostW <- function(ws, person, over = NULL) {
  ws <- as.double(ws)
  if (!is.null(over)) attr(ws, "interpolateOver") <- as.double(over)
  do.call(.Call, c(list(`_tarnwick_LogPostW`, ws), engineInputs(person)))
}

# The fourteen inputs in the routines' order, then the censored flags.
engineInputs <- function(person) {
  c(unname(person[modelInputNames]), list(censoredFlags(person)))
}

# The person's `censored` flags, one per viral load (the first rows of y),
# checked; logical(0) when it has none (NULL or logical(0)) or none is TRUE. A
# TRUE marks a y entry that is a detection limit: the true value lies below it.
censoredFlags <- function(person) {
  flags <- person[["censored"]]
  if (is.null(flags) || identical(flags, logical())) return(logical())
  if (!is.logical(flags)) {
    inputError("`censored` must be logical (TRUE or FALSE), not ", class(flags)[1])
  }
  dm <- if (is.list(person$vlSpec)) person$vlSpec[["dm"]]
  if (is.matrix(dm) && length(flags) != nrow(dm)) {
    inputError("`censored` has ", length(flags), " flags for ", nrow(dm),
               " viral loads; it needs one per viral load, in the order of y")
  }
  if (anyNA(flags)) {
    inputError("`censored` has NA at position ", which(is.na(flags))[1],
               "; it must be TRUE or FALSE")
  }
  if (any(flags)) as.vector(flags) else logical()
}

engines <- c("fast", "reference")

# A call of the engine: its refusal of inputs wrong for the model is an input
# error with the engine's message; its other errors pass as they are.
engineCall <- function(expr) {
  tryCatch(expr, `std::invalid_argument` = function(e) inputError(conditionMessage(e)))
}

# normConst, logNormConst, mean, quantiles (at probs), prob, tail (the share
# of the posterior above tailFrom, NA without it), relError, errorCode,
# status, pieces and the engine that produced them.
personPosterior <- function(fn, lim, relTol, probs, within = NULL, engine = "fast",
                            withMean = TRUE, tailFrom = NULL) {
  censored <- length(fn$inputs$censored) > 0
  reference <- function() referencePosterior(fn, lim, relTol, probs, within, withMean, tailFrom)
  if (engine == "fast") {
    fast <- function() fastPosterior(fn$inputs, lim, relTol, probs, within, tailFrom)
    return(if (censored) engineCall(fast()) else withFallback(fast, reference))
  }
  if (censored) {
    inputError("censored viral loads need engine = \"fast\": the six routines would take ",
               "the detection limits for measured values")
  }
  # the engine's checks, so that the reference routines never see a wrong input
  engineCall(do.call(.Call, c(list(`_tarnwick_CheckPerson`, lim[1], lim[2]),
                              engineInputs(fn$inputs))))
  reference()
}

# The engine's result, or the reference path's for a valid person the engine
# cannot represent; any other error of the engine surfaces.
withFallback <- function(fast, reference) {
  s <- tryCatch(engineCall(fast()), `tarnwick::Unrepresentable` = function(e) NULL)
  if (is.null(s)) reference() else s
}

fastPosterior <- function(x, lim, relTol, probs, within, tailFrom = NULL) {
  s <- do.call(.Call, c(list(`_tarnwick_SummarisePosterior`, lim[1], lim[2],
                             if (is.null(within)) numeric() else within, as.numeric(probs),
                             relTol, if (is.null(tailFrom)) NA_real_ else tailFrom),
                        engineInputs(x)))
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
