# The prior term of the shift w on its own: for the simulations, and drawn
# beside a posterior to show how much the measurements add.

# Log of exp(-(priorOffset + w)^priorShape exp(eta(w))) at the shifts w, for
# a prior covariate row at diagnosis; the third covariate is shifted by w,
# which turns its value at diagnosis into the value at infection.
logPriorTerm <- function(w, priorRow, priorCoef, priorShape, priorOffset,
                         power = (priorOffset + w)^priorShape) {
  # the linear predictor term by term, in the order of a matrix product, with
  # the third covariate shifted by w
  eta <- 0
  for (j in seq_along(priorCoef)) {
    eta <- eta + priorCoef[[j]] * (if (j == 3L) priorRow[[j]] - w else priorRow[[j]])
  }
  -power * exp(eta)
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
  priorGrid(model, lower, upper, grid)(matrix(priorRow, length(probs), length(priorRow),
                                              byrow = TRUE), probs)
}

# priorQuantiles() on [lower, upper] for many persons: the quantile probs[k]
# of the prior row k of `rows` (a matrix), the grid of shifts and their
# power, the same for every person, computed once.
priorGrid <- function(model, lower, upper, grid = 4001L) {
  w <- seq(lower, upper, length.out = grid)
  powers <- (model$priorOffset + w)^model$priorShape
  coefs <- as.double(model$priorCoef)
  function(rows, probs) {
    storage.mode(rows) <- "double"
    .Call(`_tarnwick_PriorQuantiles`, w, powers, rows, coefs, as.double(probs))
  }
}
