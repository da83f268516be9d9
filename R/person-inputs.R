# A built person's model inputs, from its checked measurements, dummies and
# interval: the fourteen inputs in the routines' order, then its interval and
# censored flags.

modelInputNames <- c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape", "beta",
                     "reCov", "cd4Spec", "cd4Data", "vlSpec", "vlData", "reSpec", "reData",
                     "residCov")

# The prior covariate row at diagnosis, one value per term of `priorCoef`.
priorCovariates <- function(model, ageDx, calendarDx, dummies) {
  c(`(Intercept)` = 1, Age = ageDx, Calendar = calendarDx, dummies)[names(model$priorCoef)]
}

# Template with NA in every column the library rewrites.
fixedTemplate <- function(n, terms, dummies) {
  dm <- matrix(NA_real_, n, length(terms))
  dm[, 1] <- 1
  at <- match(names(dummies), terms)
  dm[, at] <- rep(dummies, each = n)
  dm
}

# A data frame of equal-length columns, without list2DF()'s checks: a cohort
# makes three per person.
frame <- function(columns) {
  attr(columns, "row.names") <- .set_row_names(length(columns[[1]]))
  class(columns) <- "data.frame"
  columns
}

# The inputs every person of a model shares, made once for a cohort.
sharedInputs <- function(model) {
  list(priorOffset = model$priorOffset, priorCoef = matrix(unname(model$priorCoef), ncol = 1),
       priorShape = model$priorShape,
       beta = matrix(unname(c(model$cd4Coef, model$vlCoef)), ncol = 1),
       reCov = unname(model$reCov),
       residVar = c(model$residVar[["vl"]], model$residVar[["cd4"]]))
}

personInputs <- function(checked, model, layout, shared = sharedInputs(model)) {
  meas <- checked$meas
  dummies <- checked$dummies
  ageDx <- checked$ageDx
  calendarDx <- checked$calendarDx
  vl <- meas$marker == "VL"
  nV <- sum(vl)
  nC <- length(vl) - nV
  records <- function(dtime) frame(list(DTime = dtime, Age = rep(ageDx, length(dtime)),
                                        Calendar = rep(calendarDx, length(dtime))))
  cd4Spec <- c(list(dm = fixedTemplate(nC, layout$cd4$terms, dummies)), layout$cd4$cols)
  vlSpec <- c(list(dm = fixedTemplate(nV, layout$vl$terms, dummies)), layout$vl$cols)
  consc <- rep(c(0, 1), c(nV, nC))
  reDm <- matrix(NA_real_, nV + nC, 5)
  reDm[, 1] <- consc
  reDm[, 3] <- 1 - consc
  reSpec <- c(list(dm = reDm), layout$re$cols)
  inputs <- list(y = meas$value,
                 priorDesign = matrix(priorCovariates(model, ageDx, calendarDx, dummies),
                                      nrow = 1),
                 priorOffset = shared$priorOffset,
                 priorCoef = shared$priorCoef,
                 priorShape = shared$priorShape,
                 beta = shared$beta,
                 reCov = shared$reCov,
                 cd4Spec = cd4Spec, cd4Data = records(meas$time[!vl]),
                 vlSpec = vlSpec, vlData = records(meas$time[vl]),
                 reSpec = reSpec,
                 reData = frame(list(DTime = meas$time, Consc = consc, Consr = 1 - consc)),
                 residCov = diag(rep(shared$residVar, c(nV, nC)), nV + nC),
                 interval = checked$interval)
  if (any(meas$censored[vl])) inputs$censored <- meas$censored[vl]
  class(inputs) <- c("tarnwick_person", "list")
  inputs
}
