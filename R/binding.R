# One person's list bound to the routines: the weight and the two integrals as
# functions of the shift alone.

# The calls name the inputs, so an error message shows a short call rather
# than the data.
personFunctions <- function(person) {
  if (!is.list(person)) inputError("a person must be a list of the fourteen model inputs")
  absent <- modelInputNames[!modelInputNames %in% names(person)]
  if (length(absent)) inputError("person lacks model inputs: ", paste(absent, collapse = ", "))
  x <- person[modelInputNames]
  x$censored <- censoredFlags(person)
  list(
    inputs = x,
    logWeight = function(ws) as.vector(logPostW(ws, x)),
    kinks = function(lim) kinkShifts(x, lim),
    weight = function(ws) {
      VPostW(ws, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape, x$beta, x$reCov,
             x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec, x$reData, x$residCov)
    },
    norm = function(a, b) {
      IntegratePostW(a, b, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape, x$beta,
                     x$reCov, x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec, x$reData,
                     x$residCov)
    },
    mean = function(a, b) {
      IntegrateMeanPostW(a, b, x$y, x$priorDesign, x$priorOffset, x$priorCoef, x$priorShape,
                         x$beta, x$reCov, x$cd4Spec, x$cd4Data, x$vlSpec, x$vlData, x$reSpec,
                         x$reData, x$residCov)
    }
  )
}

# The shifts inside lim where Age - w or Calendar - w of a measurement record
# reaches a spline knot: the weight has a kink there.
kinkShifts <- function(x, lim) {
  k <- modelConstants()
  shifts <- function(column, knots) {
    v <- unlist(lapply(x[c("cd4Data", "vlData")], function(d) {
      if (is.list(d) && is.numeric(d[[column]])) d[[column]]
    }), use.names = FALSE)
    as.vector(outer(unique(v), knots, "-"))
  }
  w <- c(shifts("Age", k$ageKnots), shifts("Calendar", k$calendarKnots))
  sort(unique(w[is.finite(w) & w > lim[1] & w < lim[2]]))
}
