# One person's list bound to the routines: the weight and the two integrals as
# functions of the shift alone.

modelInputNames <- c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape", "beta",
                     "reCov", "cd4Spec", "cd4Data", "vlSpec", "vlData", "reSpec", "reData",
                     "residCov")

# The calls name the inputs, so an error message shows a short call rather
# than the data.
personFunctions <- function(person) {
  if (!is.list(person)) inputError("a person must be a list of the fourteen model inputs")
  absent <- setdiff(modelInputNames, names(person))
  if (length(absent)) inputError("person lacks model inputs: ", paste(absent, collapse = ", "))
  x <- person[modelInputNames]
  list(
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
