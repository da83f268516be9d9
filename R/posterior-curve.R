# One person's posterior as the pictures need it: the engine's median,
# credible interval, 0.1% and 99.9% quantiles and mode, the normalised
# density, and the density drawn through points placed where it bends.

# The probabilities asked of the engine: median, the interval's ends, the
# ends of the range drawn.
viewProbs <- function(level) c(0.5, (1 - level) / 2, (1 + level) / 2, 0.001, 0.999)

# Stops when the posterior cannot be normalised; trouble the person's summary
# reports is a warning.
posteriorView <- function(person, lower, upper, level, engine, within = NULL) {
  r <- posteriorRequest(person, lower, upper, 1e-8, engine)
  fn <- r$fn
  lim <- r$lim
  level <- checkedLevel(level)
  s <- r$ask(viewProbs(level), within = within, normalised = TRUE, warn = FALSE)
  # the outer quantiles only place the picture: warn of what the summary reports
  if (s$statusCode != "ok") {
    status <- r$summary(level, within)$status
    if (status != "ok") integrationWarning(status)
  }
  # on the log scale where the engine gives it, so a weight that underflows is drawn too
  densityAt <- if (s$engine == "fast") {
    function(w) exp(fn$logWeight(w) - s$logNormConst)
  } else {
    function(w) fn$weight(w) / s$normConst
  }
  qs <- s$quantiles
  list(lim = lim, level = level, median = qs[1], interval = qs[2:3], tails = qs[4:5],
       mode = if (isNumber(s$mode) && is.finite(s$mode)) s$mode, density = densityAt,
       engine = s$engine, prob = s$prob)
}

# The range drawn: the 0.1% to 99.9% quantiles and a tenth of that on each
# side, taken out to an end of the interval when it comes within 5% of it.
zoomRange <- function(tails, lim) {
  width <- diff(lim)
  pad <- max(0.1 * diff(tails), 1e-6 * width)
  r <- c(tails[1] - pad, tails[2] + pad)
  if (r[1] - lim[1] < 0.05 * width) r[1] <- lim[1]
  if (lim[2] - r[2] < 0.05 * width) r[2] <- lim[2]
  c(max(r[1], lim[1]), min(r[2], lim[2]))
}

# y = f(x) on [from, to] through n equally spaced points and the points
# `keep`; an interval is halved while its midpoint departs from the chord by
# more than `tol` of the largest value, so the points gather where the curve
# bends and a peak between grid points is found.
bendingCurve <- function(f, from, to, n, keep = numeric(), tol = 1e-3, maxPoints = 20000L) {
  x <- sort(unique(c(seq(from, to, length.out = n), keep[keep >= from & keep <= to])))
  y <- f(x)
  unchecked <- c(rep(TRUE, length(x) - 1L), FALSE)  # whether the interval from x[i] is checked
  while (any(unchecked) && length(x) < maxPoints) {
    i <- which(unchecked)
    mid <- x[i] + (x[i + 1L] - x[i]) / 2
    ym <- f(mid)
    top <- max(y, ym, na.rm = TRUE)
    bent <- is.finite(ym) & abs(ym - (y[i] + y[i + 1L]) / 2) > tol * top &
      mid > x[i] & mid < x[i + 1L]
    unchecked[] <- FALSE
    unchecked[i] <- bent
    o <- order(c(x, mid))
    x <- c(x, mid)[o]
    y <- c(y, ym)[o]
    unchecked <- c(unchecked, bent)[o]
  }
  data.frame(x = x, y = y)
}
