# One person's posterior asked of an engine: the set-up the summary functions
# share (the person's functions, the checked limits and tolerance, the engine)
# and their handling of the status.

# The kinds of status a table holds, beside the status text.
statusCodes <- c("ok", "tolerance", "piled", "underflow", "error")

# The code of an engine's result, from its numbers: a constant that is zero
# underflows, one that is not finite is an error, an unmet tolerance or an
# integration error code is "tolerance".
statusCode <- function(s) {
  code <- if (identical(s$logNormConst, -Inf)) "underflow" else
    if (!is.finite(s$logNormConst)) "error" else if (s$status != "ok") "tolerance" else "ok"
  factor(code, statusCodes)
}

# The settings checked in the order the summary functions report them, and
# `ask(probs, ...)`, the summaries at probs (see personPosterior()) with
# integration trouble as a warning; with `normalised = TRUE` a posterior that
# cannot be normalised stops. Each result carries its `statusCode`.
posteriorRequest <- function(person, lower, upper, relTol, engine) {
  engine <- match.arg(engine, engines)
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper, person)
  relTol <- checkedRelTol(relTol)
  ask <- function(probs, within = NULL, withMean = FALSE, tailFrom = NULL, normalised = FALSE,
                  warn = TRUE) {
    s <- personPosterior(fn, lim, relTol, probs, within, engine, withMean, tailFrom)
    s$statusCode <- statusCode(s)
    if (normalised && !is.finite(s$logNormConst)) integrationError(s$status)
    if (warn && s$status != "ok") integrationWarning(s$status)
    s
  }
  # what summarisePosterior() integrates: median, the credible interval's ends,
  # the mean and the share against upper; its status is the person's
  summaries <- function(level, within) {
    edge <- lim[2] - pileWidth * (lim[2] - lim[1])
    ask(c(0.5, (1 - level) / 2, (1 + level) / 2), within, withMean = TRUE, tailFrom = edge,
        warn = FALSE)
  }
  list(fn = fn, lim = lim, relTol = relTol, engine = engine, ask = ask, summary = summaries)
}
