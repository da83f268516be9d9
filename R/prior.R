# The prior term of the shift w on its own: for the simulations, and drawn
# beside a posterior to show how much the measurements add.

# Log of exp(-(priorOffset + w)^priorShape exp(eta(w))) at the shifts w, for
# a prior covariate row at diagnosis; the third covariate is shifted by w,
# which turns its value at diagnosis into the value at infection.
logPriorTerm <- function(w, priorRow, priorCoef, priorShape, priorOffset) {
  rows <- matrix(priorRow, length(w), length(priorRow), byrow = TRUE)
  rows[, 3] <- rows[, 3] - w
  -(priorOffset + w)^priorShape * exp(drop(rows %*% priorCoef))
}

# The prior density of w normalised on lim, from a person's prior inputs.
priorDensity <- function(person, lim) {
  lp <- function(w) {
    logPriorTerm(w, person$priorDesign[1, ], as.vector(person$priorCoef), person$priorShape,
                 person$priorOffset)
  }
  top <- max(lp(seq(lim[1], lim[2], length.out = 257L)))
  mass <- stats::integrate(function(w) exp(lp(w) - top), lim[1], lim[2], rel.tol = 1e-10,
                           subdivisions = 1000L)$value
  function(w) exp(lp(w) - top) / mass
}

# Quantiles of the prior term normalised over [lower, upper], by inverting its
# cumulative integral on a fine grid.
priorQuantiles <- function(model, priorRow, lower, upper, probs, grid = 4001L) {
  w <- seq(lower, upper, length.out = grid)
  lp <- logPriorTerm(w, priorRow, model$priorCoef, model$priorShape, model$priorOffset)
  f <- exp(lp - max(lp))  # scaled so that the largest value is 1: no underflow of all
  cdf <- c(0, cumsum((f[-1] + f[-grid]) / 2))
  stats::approx(cdf, w, probs * cdf[grid], ties = "ordered")$y
}
