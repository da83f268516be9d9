# Thin R entry points to the registered routines; the arguments go to the
# library unchanged, so its conversions and errors are what the caller sees.

Lspline <- function(values, knots) .Call(`_tarnwick_Lspline`, values, knots)

GetLogMVNPdf <- function(x, mu, sigma) .Call(`_tarnwick_GetLogMVNPdf`, x, mu, sigma)

PostW <- function(w, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                  cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov) {
  .Call(`_tarnwick_PostW`, w, y, priorDesign, priorOffset, priorCoef, priorShape, beta,
        reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

VPostW <- function(ws, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                   cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov) {
  .Call(`_tarnwick_VPostW`, ws, y, priorDesign, priorOffset, priorCoef, priorShape, beta,
        reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

IntegratePostW <- function(lower, upper, y, priorDesign, priorOffset, priorCoef, priorShape,
                           beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData,
                           residCov) {
  .Call(`_tarnwick_IntegratePostW`, lower, upper, y, priorDesign, priorOffset, priorCoef,
        priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}

IntegrateMeanPostW <- function(lower, upper, y, priorDesign, priorOffset, priorCoef,
                               priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData,
                               reSpec, reData, residCov) {
  .Call(`_tarnwick_IntegrateMeanPostW`, lower, upper, y, priorDesign, priorOffset, priorCoef,
        priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
}
