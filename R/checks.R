# Checks of the arguments that several functions share; each stops with an
# input error naming the argument.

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

# The limits of integration over w, unnamed.
checkedLimits <- function(lower, upper) {
  lim <- validRange(lower, upper)
  if (is.null(lim)) inputError("`lower` and `upper` must be finite numbers with lower < upper")
  unname(lim)
}

# A person's range of w: two numbers, named lower and upper in any order or
# unnamed, with 0 <= lower < upper.
checkInterval <- function(interval, label) {
  named <- !is.null(names(interval))
  lim <- if (is.numeric(interval) && length(interval) == 2 &&
             (!named || setequal(names(interval), c("lower", "upper")))) {
    if (named) interval <- interval[c("lower", "upper")]
    validRange(interval[[1]], interval[[2]], least = 0)
  }
  if (is.null(lim)) {
    inputError(label, "`interval` must be c(lower = , upper = ) with 0 <= lower < upper")
  }
  lim
}

checkedRelTol <- function(relTol) {
  if (!isNumber(relTol) || !(relTol > 0) || !is.finite(relTol)) {
    inputError("`relTol` must be a positive number")
  }
  relTol
}
