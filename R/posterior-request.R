# One person's posterior asked of an engine: the set-up the summary functions
# share (the person's functions, the checked limits and tolerance, the engine)
# and their handling of the status.

# The settings checked in the order the summary functions report them, and
# `ask(probs, ...)`, the summaries at probs (see personPosterior()) with
# integration trouble as a warning; with `normalised = TRUE` a posterior that
# cannot be normalised stops.
posteriorRequest <- function(person, lower, upper, relTol, engine) {
  engine <- match.arg(engine, engines)
  fn <- personFunctions(person)
  lim <- checkedLimits(lower, upper, person)
  relTol <- checkedRelTol(relTol)
  ask <- function(probs, within = NULL, withMean = FALSE, tailFrom = NULL, normalised = FALSE,
                  warn = TRUE) {
    s <- personPosterior(fn, lim, relTol, probs, within, engine, withMean, tailFrom)
    if (normalised && !is.finite(s$logNormConst)) integrationError(s$status)
    if (warn && s$status != "ok") integrationWarning(s$status)
    s
  }
  list(fn = fn, lim = lim, relTol = relTol, engine = engine, ask = ask)
}
