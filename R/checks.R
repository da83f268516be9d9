# Checks of the arguments that several functions share; each stops with an
# input error naming the argument.

# Longest span of a life in years: no age, and no shift, goes beyond it.
lifetime <- 120

isNumber <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

checkWholeNumber <- function(x, what, least) {
  if (!isNumber(x) || !is.finite(x) || x < least || x != round(x)) {
    inputError("`", what, "` must be a whole number of at least ", least)
  }
}

# The range c(lower = , upper = ) when both are finite numbers with
# least <= lower < upper, else NULL.
validRange <- function(lower, upper, least = -Inf) {
  if (isNumber(lower) && isNumber(upper) && is.finite(lower) && is.finite(upper) &&
      lower >= least && lower < upper) {
    c(lower = as.numeric(lower), upper = as.numeric(upper))
  }
}

# The limits of integration over w, unnamed. Below the person's lowest shift
# the weight is not defined: a negative time since infection at a
# measurement, or a negative base of the prior's power.
checkedLimits <- function(lower, upper, person) {
  lim <- validRange(lower, upper)
  if (is.null(lim)) inputError("`lower` and `upper` must be finite numbers with lower < upper")
  priorOffset <- person$priorOffset
  first <- person$reData$DTime
  byPrior <- if (isNumber(priorOffset)) -priorOffset else -Inf
  byData <- if (is.numeric(first) && length(first) && !anyNA(first)) -min(first) else -Inf
  least <- max(byData, byPrior)
  if (lim[["lower"]] < least) {
    why <- if (byData > byPrior) {
      paste0("a smaller shift puts the infection after the measurement at time ",
             shown(-byData), " since diagnosis")
    } else {
      paste0("a smaller shift makes priorOffset + w, ", shown(-byPrior), " + w, negative")
    }
    inputError("`lower` must be at least ", shown(least), " for this person: ", why)
  }
  if (lim[["upper"]] > lifetime) {
    iv <- person$interval
    inputError("`upper` is ", shown(lim[["upper"]]), ", beyond any shift the model describes ",
               "(at most ", lifetime, " years, a lifetime)",
               if (is.numeric(iv) && length(iv) == 2) {
                 sprintf("; the person's interval is %s to %s", shown(iv[[1]]), shown(iv[[2]]))
               })
  }
  unname(lim)
}

# The range of the shift a person is built with: c(lower = , upper = ) with
# 0 <= lower < upper.
checkInterval <- function(lower, upper) {
  lim <- validRange(lower, upper, least = 0)
  if (is.null(lim)) inputError("`lower` and `upper` must be numbers with 0 <= lower < upper")
  lim
}

checkedLevel <- function(level) {
  if (!isNumber(level) || !(level > 0 && level < 1)) {
    inputError("`level` must be a number between 0 and 1")
  }
  level
}

checkedWithin <- function(within) {
  if (is.null(within)) return(NULL)
  if (!is.numeric(within) || length(within) != 2L || anyNA(within) || within[1] > within[2]) {
    inputError("`within` must be NULL or c(a, b) with a <= b")
  }
  as.numeric(within)
}

checkedRelTol <- function(relTol) {
  if (!isNumber(relTol) || !(relTol > 0) || !is.finite(relTol)) {
    inputError("`relTol` must be a positive number")
  }
  relTol
}

checkFlag <- function(x, what) {
  if (!isTRUE(x) && !isFALSE(x)) inputError("`", what, "` must be TRUE or FALSE")
}

checkNumber <- function(x, what, ok, rule) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || !ok(x)) {
    inputError("`", what, "` must be ", rule)
  }
  as.numeric(x)
}
