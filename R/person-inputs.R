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

# Template with NA in every column the library rewrites; a block of no terms
# (a marker the model lacks) has no columns.
fixedTemplate <- function(n, terms, dummies) {
  dm <- matrix(NA_real_, n, length(terms))
  if (length(terms) == 0) return(dm)
  dm[, 1] <- 1
  at <- match(names(dummies), terms)
  dm[, at] <- rep(dummies, each = n)
  dm
}

# The model's random-effects covariance in the five columns of the layout:
# the random effects of a marker the model lacks have variance 0, and their
# design columns are 0 on the other marker's rows anyway.
layoutReCov <- function(model) {
  out <- matrix(0, length(reNames), length(reNames))
  at <- match(rownames(model$reCov), reNames)
  out[at, at] <- model$reCov
  out
}

# Measurements of a marker the model lacks: one problem per row.
markerProblems <- function(meas, model, id) {
  bad <- !meas$marker %in% model$markers
  if (!any(bad)) return(problemTable())
  rows <- rownames(meas)[bad]
  only <- if (model$markers == "CD4") "CD4" else "viral load (VL)"
  problemTable(id, rows, "marker", meas$marker[bad], sprintf(
    "row %s is a %s measurement, but the model is of %s only: it has no %s terms",
    rows, meas$marker[bad], only, meas$marker[bad]))
}

personInputs <- function(checked, model, layout) {
  meas <- checked$meas
  dummies <- checked$dummies
  ageDx <- checked$ageDx
  calendarDx <- checked$calendarDx
  vl <- meas$marker == "VL"
  nV <- sum(vl)
  nC <- sum(!vl)
  records <- function(dtime) list2DF(list(DTime = dtime, Age = rep(ageDx, length(dtime)),
                                           Calendar = rep(calendarDx, length(dtime))))
  cd4Spec <- c(list(dm = fixedTemplate(nC, layout$cd4$terms, dummies)), layout$cd4$cols)
  vlSpec <- c(list(dm = fixedTemplate(nV, layout$vl$terms, dummies)), layout$vl$cols)
  consc <- rep(c(0, 1), c(nV, nC))
  reDm <- matrix(NA_real_, nV + nC, 5)
  reDm[, 1] <- consc
  reDm[, 3] <- 1 - consc
  reSpec <- c(list(dm = reDm), layout$re$cols)
  residVar <- model$residVar
  inputs <- list(y = meas$value,
                 priorDesign = matrix(priorCovariates(model, ageDx, calendarDx, dummies),
                                      nrow = 1),
                 priorOffset = model$priorOffset,
                 priorCoef = matrix(unname(model$priorCoef), ncol = 1),
                 priorShape = model$priorShape,
                 beta = matrix(unname(c(model$cd4Coef, model$vlCoef)), ncol = 1),
                 reCov = layoutReCov(model),
                 cd4Spec = cd4Spec, cd4Data = records(meas$time[!vl]),
                 vlSpec = vlSpec, vlData = records(meas$time[vl]),
                 reSpec = reSpec,
                 reData = list2DF(list(DTime = meas$time, Consc = consc, Consr = 1 - consc)),
                 residCov = diag(unname(residVar[tolower(meas$marker)]), nV + nC),
                 interval = checked$interval)
  if (any(meas$censored[vl])) inputs$censored <- meas$censored[vl]
  structure(inputs, class = c("tarnwick_person", "list"))
}
