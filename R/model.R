# The fitted joint model: an S3 object with a constructor, a validator, the
# canonical column layout of its three design templates, and a print method.

reNames <- c("cd4Intercept", "cd4DTime", "vlIntercept", "vlDTime", "vlLogDTime")
covariateNames <- c("gender", "region", "trans")

# Dummy terms of the covariates, the first level of each being the reference.
dummyTerms <- function(lv) {
  lapply(stats::setNames(covariateNames, covariateNames),
         function(v) paste0(v, lv[[v]][-1])[seq_along(lv[[v]][-1])])
}

# The person's dummy values, named by dummy term; the covariates must be valid.
dummyValues <- function(persons, model) {
  out <- numeric()
  for (v in covariateNames) {
    lv <- model$levels[[v]]
    out <- c(out, stats::setNames(as.numeric(lv[-1] == as.character(persons[[v]])),
                                  dummyTerms(model$levels)[[v]]))
  }
  out
}

# The dummy values of every row of a table (or list of columns) of
# covariates, one column per dummy term: the rows of dummyValues() at once.
dummyMatrix <- function(persons, model) {
  lv <- model$levels
  dummyNames <- dummyTerms(lv)
  parts <- lapply(covariateNames, function(v) {
    value <- as.character(persons[[v]])
    vapply(lv[[v]][-1], function(l) as.numeric(l == value), numeric(length(value)))
  })
  out <- matrix(unlist(parts, use.names = FALSE), nrow = length(persons[[covariateNames[1]]]))
  colnames(out) <- unlist(dummyNames, use.names = FALSE)
  out
}

#' Column layout of the model's design templates
#'
#' Every person's CD4, viral-load (VL) and random-effects templates follow one
#' canonical layout, fixed by the covariate levels; the column-position vectors
#' of the lists `cd4Spec`, `vlSpec` and `reSpec` follow from it. With kG, kR and kT levels
#' of gender, region and transmission there are g = kG - 1, r = kR - 1 and
#' t = kT - 1 dummy columns (the first level is the reference), and the
#' columns are, in this order:
#'
#' * CD4 (13 + 2(g + r + t) columns): `(Intercept)`, `DTime`, `Age1`-`Age4`,
#'   `Calendar1`-`Calendar3`, the gender, region and transmission dummies,
#'   `DTime:` times each dummy, `DTime:Age1`-`DTime:Age4`.
#' * VL (18 + 3(g + r + t) columns): `(Intercept)`, `DTime`, `LogDTime`,
#'   `Age1`-`Age4`, `Calendar1`-`Calendar3`, the dummies, `DTime:` times each
#'   dummy, `DTime:Age1`-`DTime:Age4`, `LogDTime:` times each dummy,
#'   `LogDTime:Age1`-`LogDTime:Age4`.
#' * Random effects (5 columns): `cd4Intercept`, `cd4DTime`, `vlIntercept`,
#'   `vlDTime`, `vlLogDTime`.
#'
#' `DTime` is the time since infection at the measurement (time since
#' diagnosis plus the shift `w`), `LogDTime` is `log(DTime + 0.013)`, `Age1`-`Age4`
#' the linear spline of age at infection with knots 25, 35, 45 and
#' `Calendar1`-`Calendar3` that of calendar time at infection (years since
#' 2000) with knots 16, 22. A dummy is named after its covariate and level,
#' as in `gendermale`. With one level per covariate (g = r = t = 0: no
#' dummies) there are 13 CD4 and 18 VL columns; the example model's two
#' genders, three regions and two transmission groups (g + r + t = 4 dummies)
#' give the 21 CD4 and 30 VL columns of the bundled `examplePerson`.
#'
#' @param levels a model object, or a list of character vectors `gender`,
#'   `region` and `trans`, each with its reference level first.
#' @return A list with elements `cd4`, `vl` and `re`, each a list of `terms`
#'   (the column names in column order) and `cols` (the 1-based column-position
#'   vectors that the library reads, named as it reads them).
#' @examples
#' modelLayout(exampleModel())$cd4$terms
#' @export
modelLayout <- function(levels) {
  if (inherits(levels, "tarnwick_model")) levels <- levels$levels
  d <- dummyTerms(levels)
  dummies <- unlist(d, use.names = FALSE)
  age <- paste0("Age", 1:4)
  timed <- function(prefix, terms) if (length(terms)) paste0(prefix, ":", terms) else character()
  cd4 <- c("(Intercept)", "DTime", age, paste0("Calendar", 1:3), dummies,
           timed("DTime", dummies), timed("DTime", age))
  vl <- c("(Intercept)", "DTime", "LogDTime", age, paste0("Calendar", 1:3), dummies,
          timed("DTime", dummies), timed("DTime", age),
          timed("LogDTime", dummies), timed("LogDTime", age))
  at <- function(terms, x) match(x, terms)
  groups <- function(terms, prefix) {
    list(Gender = at(terms, timed(prefix, d$gender)), Region = at(terms, timed(prefix, d$region)),
         Trans = at(terms, timed(prefix, d$trans)), Age = at(terms, timed(prefix, age)))
  }
  fixedCols <- function(terms, logTime) {
    cols <- list(colsDTime = at(terms, "DTime"))
    if (logTime) cols$colsLogDTime <- at(terms, "LogDTime")
    cols <- c(cols, list(colsAge = at(terms, age), colsCalendar = at(terms, paste0("Calendar", 1:3)),
                         colsGender = at(terms, d$gender), colsRegion = at(terms, d$region),
                         colsTrans = at(terms, d$trans)))
    prefixes <- if (logTime) c("DTime", "LogDTime") else "DTime"
    for (p in prefixes) {
      g <- groups(terms, p)
      cols[paste0("cols", p, names(g))] <- g
    }
    cols
  }
  list(cd4 = list(terms = cd4, cols = fixedCols(cd4, FALSE)),
       vl = list(terms = vl, cols = fixedCols(vl, TRUE)),
       re = list(terms = reNames,
                 cols = list(colsDTimeConsc = 2L, colsDTimeConsr = 4L, colsLogDTimeConsr = 5L)))
}

#' A fitted joint model of CD4 and viral load with its infection-time prior
#'
#' `tarnwickModel()` builds the model object that [buildPerson()],
#' [buildCohort()] and [simulateCohort()] read; `validateModel()` checks one.
#' The fixed effects are named by the terms of [modelLayout()], in any order;
#' the object stores them in layout order.
#'
#' The prior term of a shift `w` is
#' `exp(-(priorOffset + w)^priorShape * exp(eta(w)))`, where `eta(w)` is the
#' linear predictor of `priorCoef` with covariates named by its terms:
#' `(Intercept)` (1), `Age` (age at diagnosis), `Calendar` (calendar time at
#' diagnosis, years since 2000) or a dummy term of [modelLayout()]. The third
#' term must be `Age` or `Calendar`: the library subtracts `w` from the third
#' covariate, which turns the value at diagnosis into the value at infection.
#' A prior that depends on neither is given as its intercept and dummies
#' alone; the model then adds `Age` with coefficient 0 as the third term
#' (after `Calendar` with coefficient 0 when the intercept is the only term).
#'
#' Scales: CD4 is modelled as the square root of the count in cells/uL, viral
#' load as log10 copies/mL, and all times (the shift `w`, time since
#' infection, age, calendar time) in years. So `cd4Coef` are effects on
#' square-root cells/uL per unit of their term, `vlCoef` on log10 copies/mL,
#' `residVar` and `reCov` are variances on those scales (the random CD4 and
#' VL slopes per year, the VL log-time slope per unit of
#' `log(years + 0.013)`), and `priorCoef` act on the log of the prior's rate.
#'
#' @param cd4Coef,vlCoef named numeric vectors of the CD4 (square root of
#'   cells/uL) and viral-load (log10 copies/mL) fixed-effect coefficients,
#'   one per term of the layout.
#' @param reCov the 5 x 5 covariance matrix of the random effects, in the
#'   order `cd4Intercept`, `cd4DTime`, `vlIntercept`, `vlDTime`, `vlLogDTime`
#'   (or with those dimension names, in any order).
#' @param residVar residual variances, named `cd4` (square root of cells/uL,
#'   squared) and `vl` (log10 copies/mL, squared).
#' @param priorCoef named numeric vector of prior coefficients (see Details).
#' @param priorShape positive exponent of `priorOffset + w`.
#' @param priorOffset non-negative number added to `w`.
#' @param levels list of character vectors `gender`, `region` and `trans`,
#'   each with its reference level first.
#' @param x a model object.
#' @param ... ignored.
#' @return `tarnwickModel()` and `validateModel()` return an object of class
#'   `"tarnwick_model"`; `validateModel()` stops with an error of class
#'   `"tarnwick_input_error"` that names the faulty element.
#' @examples
#' m <- exampleModel()
#' m
#' @export
tarnwickModel <- function(cd4Coef, vlCoef, reCov, residVar, priorCoef, priorShape,
                          priorOffset, levels) {
  validateModel(structure(list(cd4Coef = cd4Coef, vlCoef = vlCoef, reCov = reCov,
                               residVar = residVar, priorCoef = priorCoef,
                               priorShape = priorShape, priorOffset = priorOffset,
                               levels = levels),
                          class = "tarnwick_model"))
}

# Checks a named numeric vector against a set of terms; returns it in term order.
checkTerms <- function(x, terms, what) {
  if (!is.numeric(x) || is.null(names(x)) || anyNA(names(x)) || any(!is.finite(x))) {
    inputError("`", what, "` must be a named vector of finite numbers")
  }
  if (length(x) != length(terms)) {
    inputError("`", what, "` has ", length(x), if (length(x) == 1) " entry" else " entries",
               ", not ", length(terms))
  }
  lacking <- setdiff(terms, names(x))
  if (length(lacking)) {
    unknown <- setdiff(names(x), terms)
    inputError("`", what, "` lacks the term(s) ", quoteAll(lacking),
               if (length(unknown)) paste0("; unknown term(s) ", quoteAll(unknown))
               else "; a term is repeated")
  }
  x <- x[terms]
  storage.mode(x) <- "double"
  x
}

checkLevels <- function(lv) {
  if (!is.list(lv) || !all(covariateNames %in% names(lv))) {
    inputError("`levels` must be a list with elements \"gender\", \"region\" and \"trans\"")
  }
  lv <- lv[covariateNames]
  for (v in covariateNames) {
    l <- lv[[v]]
    if (!is.character(l) || length(l) == 0 || anyNA(l) || anyDuplicated(l) || any(l == "")) {
      inputError("`levels$", v, "` must hold distinct, non-empty level names")
    }
  }
  lv
}

checkReCov <- function(reCov) {
  if (!is.matrix(reCov) || !is.numeric(reCov) || any(dim(reCov) != 5)) {
    shape <- if (is.matrix(reCov)) paste(dim(reCov), collapse = " x ") else "not a matrix"
    inputError("`reCov` must be a 5 x 5 numeric matrix (", shape, ")")
  }
  dn <- dimnames(reCov)
  if (!is.null(dn)) {
    if (!setequal(dn[[1]], reNames) || !setequal(dn[[2]], reNames)) {
      inputError("`reCov` dimension names must be ", quoteAll(reNames))
    }
    reCov <- reCov[reNames, reNames]
  }
  dimnames(reCov) <- list(reNames, reNames)
  storage.mode(reCov) <- "double"
  if (any(!is.finite(reCov)) || !isSymmetric(unname(reCov)) ||
      inherits(tryCatch(chol(reCov), error = identity), "error")) {
    inputError("`reCov` must be a symmetric positive-definite matrix")
  }
  reCov
}

checkPrior <- function(priorCoef, lv) {
  allowed <- c("(Intercept)", "Age", "Calendar", unlist(dummyTerms(lv), use.names = FALSE))
  if (!is.numeric(priorCoef) || is.null(names(priorCoef)) || anyNA(names(priorCoef)) ||
      any(!is.finite(priorCoef))) {
    inputError("`priorCoef` must be a named vector of finite numbers")
  }
  if (!any(c("Age", "Calendar") %in% names(priorCoef))) priorCoef <- withShiftedTerm(priorCoef)
  if (length(priorCoef) < 3) {
    inputError("`priorCoef` has ", length(priorCoef),
               if (length(priorCoef) == 1) " entry" else " entries", ", not at least 3")
  }
  unknown <- setdiff(names(priorCoef), allowed)
  if (length(unknown)) inputError("`priorCoef` has unknown term(s) ", quoteAll(unknown))
  if (anyDuplicated(names(priorCoef))) inputError("`priorCoef` repeats a term")
  if (!names(priorCoef)[3] %in% c("Age", "Calendar")) {
    inputError("the third term of `priorCoef` must be \"Age\" or \"Calendar\", not ",
               quoteAll(names(priorCoef)[3]))
  }
  storage.mode(priorCoef) <- "double"
  priorCoef
}

# priorCoef, priorShape and priorOffset of a model or a list, checked.
checkPriorParts <- function(x, lv) {
  list(priorCoef = checkPrior(x$priorCoef, lv),
       priorShape = checkNumber(x$priorShape, "priorShape", function(v) v > 0,
                                "a positive number"),
       priorOffset = checkNumber(x$priorOffset, "priorOffset", function(v) v >= 0,
                                 "a non-negative number"))
}

# A prior without age and calendar time gets a zero-coefficient Age as its
# third term, the one the library shifts by w (after a zero Calendar when
# only the intercept precedes it).
withShiftedTerm <- function(priorCoef) {
  lead <- utils::head(priorCoef, 2)
  if (length(lead) < 2) lead <- c(lead, Calendar = 0)
  c(lead, Age = 0, priorCoef[-(1:2)])
}

#' @rdname tarnwickModel
#' @export
validateModel <- function(x) {
  if (!inherits(x, "tarnwick_model")) inputError("not a tarnwick model object")
  fields <- c("cd4Coef", "vlCoef", "reCov", "residVar", "priorCoef", "priorShape",
              "priorOffset", "levels")
  absent <- setdiff(fields, names(x))
  if (length(absent)) inputError("the model lacks ", quoteAll(absent))
  x$levels <- checkLevels(x$levels)
  layout <- modelLayout(x$levels)
  x$cd4Coef <- checkTerms(x$cd4Coef, layout$cd4$terms, "cd4Coef")
  x$vlCoef <- checkTerms(x$vlCoef, layout$vl$terms, "vlCoef")
  x$reCov <- checkReCov(x$reCov)
  x$residVar <- checkTerms(x$residVar, c("cd4", "vl"), "residVar")
  if (any(x$residVar <= 0)) inputError("`residVar` must be positive")
  prior <- checkPriorParts(x, x$levels)
  x[names(prior)] <- prior
  structure(x[fields], class = "tarnwick_model")
}

#' @rdname tarnwickModel
#' @export
print.tarnwick_model <- function(x, ...) {
  lv <- vapply(x$levels, function(l) paste0(l[1], " (reference), ", paste(l[-1], collapse = ", ")),
               "")
  lv <- sub(", $", "", lv)
  sds <- sqrt(diag(x$reCov))
  fmt <- function(v) paste(names(v), format(signif(v, 4), trim = TRUE), collapse = ", ")
  cat("tarnwick model: joint CD4 and viral-load model with an infection-time prior\n")
  cat(sprintf("  %-13s %s\n", paste0(names(lv), ":"), lv), sep = "")
  cat(sprintf("  fixed effects: %d CD4 and %d viral-load terms\n", length(x$cd4Coef),
              length(x$vlCoef)))
  cat("  random-effect SDs: ", fmt(sds), "\n", sep = "")
  cat("  residual SDs: ", fmt(sqrt(x$residVar)), "\n", sep = "")
  cat(sprintf("  prior: shape %s, offset %s; coefficients %s (shift taken from %s)\n",
              format(x$priorShape), format(x$priorOffset), fmt(x$priorCoef),
              names(x$priorCoef)[3]))
  invisible(x)
}

#' The model of the bundled example person
#'
#' A made-up model of realistic size with two gender levels, three regions
#' and two transmission groups; [buildPerson()] applied to the measurements
#' of `examplePerson` with this model rebuilds that person.
#'
#' @return A `"tarnwick_model"` object.
#' @examples
#' exampleModel()
#' @export
exampleModel <- function() {
  lv <- list(gender = c("female", "male"), region = c("west", "east", "south"),
             trans = c("sexual", "injecting"))
  layout <- modelLayout(lv)
  cd4 <- c(26.5, -1.10, -0.02, -0.05, -0.04, -0.03, 0.05, 0.03, 0.01,
           -0.40, 0.20, -0.60, -0.30, 0.05, -0.05, 0.08, -0.06,
           0.000, -0.002, -0.001, -0.001)
  vl <- c(3.60, 0.05, 0.10, 0.004, 0.006, 0.004, 0.002, -0.015, -0.010, -0.005,
          0.15, -0.10, 0.20, 0.05, 0.010, -0.010, 0.020, 0.005,
          0.0002, 0.0003, 0.0002, 0.0001, 0.010, -0.010, 0.020, 0.005,
          0.0002, 0.0001, 0.0001, 0.0001)
  reSd <- c(3.5, 0.8, 0.7, 0.15, 0.05)
  reCor <- diag(5)
  reCor[1, 2] <- reCor[2, 1] <- -0.2
  reCor[3, 4] <- reCor[4, 3] <- -0.3
  reCor[1, 3] <- reCor[3, 1] <- -0.25
  tarnwickModel(cd4Coef = stats::setNames(cd4, layout$cd4$terms),
                vlCoef = stats::setNames(vl, layout$vl$terms),
                reCov = diag(reSd) %*% reCor %*% diag(reSd),
                residVar = c(cd4 = 1.6^2, vl = 0.35^2),
                priorCoef = c(`(Intercept)` = -2.6, gendermale = 0.15, Age = 0.01,
                              transinjecting = -0.1),
                priorShape = 1.4, priorOffset = 0.05, levels = lv)
}

# The example model with viral loads 1.45 log10 lower: about 15% of them fall
# below 50 copies/mL. The censored-value checks and tools simulate from it.
lowViralLoadModel <- function() {
  m <- exampleModel()
  m$vlCoef[1] <- m$vlCoef[1] - 1.45
  validateModel(m)
}
