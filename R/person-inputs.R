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

# Template with NA in every column the library rewrites; `at`, the columns of
# the dummies, is the same for every person of a model. A block of no terms (a
# marker the model lacks) has no columns.
fixedTemplate <- function(n, terms, dummies, at = match(names(dummies), terms)) {
  if (length(terms) == 0) return(matrix(NA_real_, n, 0))
  template <- rep(NA_real_, length(terms))
  template[1] <- 1
  template[at] <- dummies
  shaped(rep(template, each = n), n, length(terms))
}

# A vector given the dimensions of a matrix, as matrix(x, rows, cols) makes
# it, without matrix()'s checks: a cohort makes several per person.
shaped <- function(x, rows, cols) {
  dim(x) <- c(rows, cols)
  x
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

# Measurements of a marker the model lacks: one problem per row. `ids` are
# the persons of the rows, or one id for all.
markerProblems <- function(meas, model, ids) {
  bad <- !meas$marker %in% model$markers
  if (!any(bad)) return(problemTable())
  rows <- rownames(meas)[bad]
  if (length(ids) > 1) ids <- ids[bad]
  only <- if (model$markers == "CD4") "CD4" else "viral load (VL)"
  problemTable(ids, rows, "marker", meas$marker[bad], sprintf(
    "row %s is a %s measurement, but the model is of %s only: it has no %s terms",
    rows, meas$marker[bad], only, meas$marker[bad]))
}

# The residual variances of VL and CD4, in that order; 0 for a marker the
# model lacks, which has no rows.
residVariances <- function(model) {
  out <- c(vl = 0, cd4 = 0)
  out[names(model$residVar)] <- model$residVar
  unname(out)
}

# A diagonal matrix, as diag(v, length(v)) makes it.
diagonal <- function(v) {
  n <- length(v)
  m <- numeric(n * n)
  m[seq.int(1, by = n + 1, length.out = n)] <- v
  shaped(m, n, n)
}

# A data frame of equal-length columns, without list2DF()'s checks: a cohort
# makes three per person.
frame <- function(columns) {
  n <- length(columns[[1]])
  attr(columns, "row.names") <- if (n) c(NA_integer_, -n) else integer()
  class(columns) <- "data.frame"
  columns
}

# The inputs every person of a model shares, made once for a cohort.
sharedInputs <- function(model, layout) {
  dummyNames <- unlist(dummyTerms(model$levels), use.names = FALSE)
  list(priorOffset = model$priorOffset, priorCoef = matrix(unname(model$priorCoef), ncol = 1),
       priorShape = model$priorShape,
       beta = matrix(unname(c(model$cd4Coef, model$vlCoef)), ncol = 1),
       reCov = layoutReCov(model),
       residVar = residVariances(model),
       cd4Dummies = match(dummyNames, layout$cd4$terms),
       vlDummies = match(dummyNames, layout$vl$terms))
}

# `more`: elements the builder stores after the inputs (id, covariates, ...).
# With `cache` (environments named cd4, vl, consc, consr, re and resid), the
# parts that depend only on the numbers of rows and on the dummies are made
# once and shared by the persons that have them alike: `checked$keys` names
# them (`counts`, and `cd4` and `vl` for the templates).
personInputs <- function(checked, model, layout, shared = sharedInputs(model, layout),
                         more = NULL, cache = NULL) {
  meas <- checked$meas
  dummies <- checked$dummies
  ageDx <- checked$ageDx
  calendarDx <- checked$calendarDx
  vl <- meas$marker == "VL"
  nV <- sum(vl)
  nC <- length(vl) - nV
  keys <- checked$keys
  made <- function(part, key, value) {
    if (is.null(cache)) return(value)
    v <- cache[[part]][[key]]
    if (is.null(v)) {
      v <- value
      assign(key, v, envir = cache[[part]])
    }
    v
  }
  records <- function(dtime) frame(list(DTime = dtime, Age = rep(ageDx, length(dtime)),
                                        Calendar = rep(calendarDx, length(dtime))))
  cd4Spec <- made("cd4", keys$cd4, c(list(
    dm = fixedTemplate(nC, layout$cd4$terms, dummies, shared$cd4Dummies)), layout$cd4$cols))
  vlSpec <- made("vl", keys$vl, c(list(
    dm = fixedTemplate(nV, layout$vl$terms, dummies, shared$vlDummies)), layout$vl$cols))
  consc <- made("consc", keys$counts, rep(c(0, 1), c(nV, nC)))
  # columns 1 and 3 of five: the CD4 and the viral-load intercepts
  reSpec <- made("re", keys$counts, c(list(dm = shaped(
    c(consc, rep(NA_real_, nV + nC), 1 - consc, rep(NA_real_, 2 * (nV + nC))), nV + nC, 5)),
    layout$re$cols))
  inputs <- list(y = meas$value,
                 priorDesign = checked$priorDesign %||%
                   matrix(priorCovariates(model, ageDx, calendarDx, dummies), nrow = 1),
                 priorOffset = shared$priorOffset,
                 priorCoef = shared$priorCoef,
                 priorShape = shared$priorShape,
                 beta = shared$beta,
                 reCov = shared$reCov,
                 cd4Spec = cd4Spec, cd4Data = records(meas$time[!vl]),
                 vlSpec = vlSpec, vlData = records(meas$time[vl]),
                 reSpec = reSpec,
                 reData = frame(list(DTime = meas$time, Consc = consc,
                                     Consr = made("consr", keys$counts, 1 - consc))),
                 residCov = made("resid", keys$counts, diagonal(rep(shared$residVar, c(nV, nC)))),
                 interval = checked$interval)
  if (any(meas$censored[vl])) inputs$censored <- meas$censored[vl]
  if (length(more)) inputs <- c(inputs, more)
  class(inputs) <- c("tarnwick_person", "list")
  inputs
}
