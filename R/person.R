# From one person's long table of measurements to the fourteen model inputs
# in the routines' order, and the same for a cohort keyed by an id column.

measurementColumns <- c("marker", "value", "time", "age", "calendar")
markers <- c("VL", "CD4")
# Largest spread of age (or calendar time) minus time since diagnosis, in years,
# still taken as one value at diagnosis: rounding of dates to days.
diagnosisTolerance <- 0.01

#' Build one person, or a cohort of persons, from measurements and covariates
#'
#' `buildPerson()` turns one person's measurements into the list that
#' [PostW()], the integrals, the summaries, the cohort runs and the plots
#' take: the fourteen model inputs `y`, `priorDesign`, `priorOffset`,
#' `priorCoef`, `priorShape`, `beta`, `reCov`, `cd4Spec`, `cd4Data`, `vlSpec`,
#' `vlData`, `reSpec`, `reData`, `residCov`, then `interval` (and `trueShift`
#' or `id` when known). `buildCohort()` does so for every person of a cohort.
#'
#' The measurements are one row per measurement, with columns `marker`
#' (`"VL"` or `"CD4"`), `value` (on the model's scale, such as log10 copies/ml
#' and square-root cells/ul), `time` (years since diagnosis, not negative),
#' `age` (years) and `calendar` (years since 2000) at the measurement. A
#' person may have measurements of one marker only. Within each marker the
#' rows are put in time order; the stacked outcome `y` holds the viral loads
#' first, and `beta` the CD4 coefficients first.
#'
#' The data frames `cd4Data` and `vlData` carry `DTime` (the column `time`),
#' `Age` and `Calendar`, the age and calendar time at diagnosis (`age - time`
#' and `calendar - time`, which must agree across rows within 0.01 years), so
#' that the library's `Age - w` and `Calendar - w` are the values at
#' infection. `reData` carries `DTime`, `Consc` (1 on CD4 rows) and `Consr`
#' (1 on viral-load rows), viral-load rows first. Templates follow
#' [modelLayout()]: intercept and covariate dummies hold their values, the
#' time columns hold `NA` until the library rewrites them for each shift.
#' The prior row holds, for each term of `priorCoef`, 1, the age or
#' calendar time at diagnosis, or a dummy.
#'
#' @param measurements a data frame of measurements (see Details); for
#'   `buildCohort()` with an `id` column as well.
#' @param covariates for `buildPerson()` a list or one-row data frame with
#'   `gender`, `region` and `trans`; for `buildCohort()` a data frame with one
#'   row per person, an `id` column, and optionally `lower`, `upper` (the
#'   person's interval) and `trueShift`.
#' @param model a `"tarnwick_model"` object.
#' @param interval the range of the shift `w`: `c(lower = , upper = )` with
#'   `0 <= lower < upper`.
#' @param id a label of the person, stored as `id` and named in error messages.
#' @return `buildPerson()` returns a person list; `buildCohort()` a list of
#'   them named by id, in the order of the covariate rows. Faulty input stops
#'   with an error of class `"tarnwick_input_error"` naming the person and the
#'   column.
#' @examples
#' m <- exampleModel()
#' meas <- data.frame(marker = c("VL", "CD4", "CD4"), value = c(4.2, 21, 20.4),
#'                    time = c(0, 0, 0.5), age = c(30, 30, 30.5),
#'                    calendar = c(15, 15, 15.5))
#' p <- buildPerson(meas, list(gender = "male", region = "west", trans = "sexual"), m)
#' do.call(PostW, c(list(1), p[1:14]))
#' @export
buildPerson <- function(measurements, covariates, model, interval = c(lower = 0, upper = 15),
                        id = NULL) {
  model <- validateModel(model)
  label <- if (is.null(id)) "" else paste0("person ", id, ": ")
  person <- personInputs(measurements, covariates, model, modelLayout(model), interval, label)
  if (!is.null(id)) person$id <- id
  person
}

#' @rdname buildPerson
#' @export
buildCohort <- function(measurements, covariates, model, interval = c(lower = 0, upper = 15)) {
  model <- validateModel(model)
  layout <- modelLayout(model)
  interval <- checkInterval(interval, "")
  for (what in c("measurements", "covariates")) {
    x <- get(what)
    if (!is.data.frame(x)) inputError("`", what, "` must be a data frame")
    if (!"id" %in% names(x)) inputError("`", what, "` lack column \"id\"")
    if (anyNA(x$id)) inputError("`", what, "` has a missing id")
  }
  ids <- covariates$id
  twice <- ids[duplicated(ids)]
  if (length(twice)) {
    inputError("person ", twice[1], ": ", sum(ids == twice[1]), " rows in `covariates`")
  }
  stray <- setdiff(unique(measurements$id), ids)
  if (length(stray)) inputError("person ", stray[1], ": no row in `covariates`")
  rows <- split(seq_len(nrow(measurements)), factor(measurements$id, levels = unique(ids)))
  persons <- lapply(seq_along(ids), function(i) {
    covRow <- covariates[i, , drop = FALSE]
    iv <- interval
    for (b in c("lower", "upper")) if (b %in% names(covRow)) iv[[b]] <- covRow[[b]]
    label <- paste0("person ", ids[i], ": ")
    p <- personInputs(measurements[rows[[i]], , drop = FALSE], covRow, model, layout, iv, label)
    if ("trueShift" %in% names(covRow)) p$trueShift <- covRow$trueShift
    p$id <- ids[i]
    p
  })
  stats::setNames(persons, as.character(ids))
}

# Value at diagnosis of `column` (age or calendar time) from all rows.
atDiagnosis <- function(meas, column, label) {
  v <- meas[[column]] - meas$time
  if (max(v) - min(v) > diagnosisTolerance) {
    inputError(label, "columns \"", column, "\" and \"time\" disagree on the value at ",
               "diagnosis (", signif(min(v), 6), " to ", signif(max(v), 6), ")")
  }
  mean(v)
}

checkMeasurements <- function(meas, label) {
  if (!is.list(meas)) inputError(label, "`measurements` must be a data frame")
  absent <- setdiff(measurementColumns, names(meas))
  if (length(absent)) inputError(label, "`measurements` lack column \"", absent[1], "\"")
  meas <- as.data.frame(meas, stringsAsFactors = FALSE)
  if (nrow(meas) == 0) inputError(label, "no measurements")
  rowName <- function(bad) rownames(meas)[which(bad)[1]]
  marker <- as.character(meas$marker)
  bad <- is.na(marker) | !marker %in% markers
  if (any(bad)) {
    inputError(label, "column \"marker\" has \"", marker[bad][1], "\" in row ", rowName(bad),
               "; markers are \"VL\" and \"CD4\"")
  }
  for (column in measurementColumns[-1]) {
    v <- meas[[column]]
    if (!is.numeric(v)) inputError(label, "column \"", column, "\" is not numeric")
    if (any(!is.finite(v))) {
      inputError(label, "column \"", column, "\" has a non-finite value in row ",
                 rowName(!is.finite(v)))
    }
  }
  if (any(meas$time < 0)) {
    inputError(label, "column \"time\" has a negative value in row ", rowName(meas$time < 0))
  }
  meas$marker <- marker
  meas
}

# The person's dummy values, named by dummy term.
dummyValues <- function(covariates, model, label) {
  if (!is.list(covariates)) inputError(label, "`covariates` must be a list or data frame")
  out <- numeric()
  for (v in covariateNames) {
    if (!v %in% names(covariates)) inputError(label, "`covariates` lack column \"", v, "\"")
    value <- covariates[[v]]
    if (length(value) != 1) {
      inputError(label, "column \"", v, "\" must hold one value, not ", length(value))
    }
    value <- as.character(value)
    lv <- model$levels[[v]]
    if (is.na(value) || !value %in% lv) {
      inputError(label, "column \"", v, "\" has unknown level \"", value, "\"; levels are ",
                 quoteAll(lv))
    }
    out <- c(out, stats::setNames(as.numeric(lv[-1] == value), dummyTerms(model$levels)[[v]]))
  }
  out
}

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

personInputs <- function(measurements, covariates, model, layout, interval, label) {
  meas <- checkMeasurements(measurements, label)
  dummies <- dummyValues(covariates, model, label)
  interval <- checkInterval(interval, label)
  ageDx <- atDiagnosis(meas, "age", label)
  calendarDx <- atDiagnosis(meas, "calendar", label)
  meas <- meas[order(match(meas$marker, markers), meas$time), ]
  vl <- meas$marker == "VL"
  nV <- sum(vl)
  nC <- sum(!vl)
  records <- function(dtime) data.frame(DTime = dtime, Age = rep(ageDx, length(dtime)),
                                        Calendar = rep(calendarDx, length(dtime)))
  cd4Spec <- c(list(dm = fixedTemplate(nC, layout$cd4$terms, dummies)), layout$cd4$cols)
  vlSpec <- c(list(dm = fixedTemplate(nV, layout$vl$terms, dummies)), layout$vl$cols)
  consc <- rep(c(0, 1), c(nV, nC))
  reDm <- matrix(NA_real_, nV + nC, 5)
  reDm[, 1] <- consc
  reDm[, 3] <- 1 - consc
  reSpec <- c(list(dm = reDm), layout$re$cols)
  residVar <- model$residVar
  list(y = meas$value,
       priorDesign = matrix(priorCovariates(model, ageDx, calendarDx, dummies), nrow = 1),
       priorOffset = model$priorOffset,
       priorCoef = matrix(unname(model$priorCoef), ncol = 1),
       priorShape = model$priorShape,
       beta = matrix(unname(c(model$cd4Coef, model$vlCoef)), ncol = 1),
       reCov = unname(model$reCov),
       cd4Spec = cd4Spec, cd4Data = records(meas$time[!vl]),
       vlSpec = vlSpec, vlData = records(meas$time[vl]),
       reSpec = reSpec,
       reData = data.frame(DTime = meas$time, Consc = consc, Consr = 1 - consc),
       residCov = diag(rep(c(residVar[["vl"]], residVar[["cd4"]]), c(nV, nC)), nV + nC),
       interval = interval)
}
