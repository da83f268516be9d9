# The seroconverters' tables checked for a fit: rows by person, marker and
# time, censored viral loads left out, the covariate levels, and the prior on
# those levels.

# The prior of a model, of fitPrior() or of a list given by hand.
priorParts <- function(prior) {
  parts <- c("priorCoef", "priorShape", "priorOffset")
  if (missing(prior) || !is.list(prior) || !all(parts %in% names(prior))) {
    inputError("`prior` must be the result of fitPrior(), a model, or a list with ",
               quoteAll(parts))
  }
  unclass(prior)[parts]
}

# The prior checked against the levels in use: a dummy term of a level the
# data lack, or of the reference level, is named with those levels.
priorOnLevels <- function(prior, levels) {
  known <- c("(Intercept)", "Age", "Calendar", unlist(dummyTerms(levels), use.names = FALSE))
  unknown <- setdiff(names(prior$priorCoef), known)
  if (is.numeric(prior$priorCoef) && length(unknown) && !anyNA(unknown)) {
    inputError("the prior term(s) ", quoteAll(unknown), " are not terms of the levels in use (",
               paste(names(levels), vapply(levels, quoteAll, ""), collapse = "; "),
               "; the reference first)")
  }
  checkPriorParts(prior, levels)
}

# The checked tables, rows by person, marker and time, with each person's age
# and calendar time at infection. Faults of the rows stop the fit, all of them
# in one condition, as buildCohort() reports them.
seroconverterTable <- function(measurements, persons, covariates, wanted = NULL,
                               leaveOutCensored = TRUE) {
  checkCohortTables(measurements, persons, covariates)
  meas <- as.data.frame(measurements, stringsAsFactors = FALSE)
  persons <- as.data.frame(persons, stringsAsFactors = FALSE)
  kept <- censoredLeftOut(meas, persons, leaveOutCensored)
  meas <- kept$measurements
  persons <- kept$persons
  key <- as.character(persons$id)
  of <- as.character(meas$id)
  rows <- rownames(meas)
  none <- setdiff(key, of)
  marker <- as.character(meas$marker)
  badMarker <- is.na(marker) | !marker %in% markers
  found <- c(idProblems(meas, persons), list(
    problemTable(none, problem = rep("no measurements", length(none))),
    problemTable(of[badMarker], rows[badMarker], "marker", marker[badMarker], sprintf(
      "column \"marker\" has \"%s\" in row %s; markers are \"VL\" and \"CD4\"",
      marker[badMarker], rows[badMarker]))))
  for (v in covariates) {
    bad <- is.na(persons[[v]])
    found <- c(found, list(problemTable(key[bad], rownames(persons)[bad], v, NA,
                                        rep(sprintf("column \"%s\" has a missing value", v),
                                            sum(bad)))))
  }
  for (column in measurementColumns[-1]) {
    bad <- !is.finite(meas[[column]])
    found <- c(found, list(problemTable(of[bad], rows[bad], column, meas[[column]][bad], sprintf(
      "column \"%s\" has a non-finite value in row %s", column, rows[bad]))))
  }
  early <- which(meas$time < 0)
  found <- c(found, list(problemTable(of[early], rows[early], "time", meas$time[early], sprintf(
    "column \"time\" has %s in row %s: a measurement before infection", shown(meas$time[early]),
    rows[early]))))
  stopOnProblems(bindProblems(found))
  meas$marker <- marker
  chosen <- fitMarkers(meas, persons, wanted)
  meas <- chosen$measurements
  persons <- chosen$persons
  key <- as.character(persons$id)
  of <- as.character(meas$id)
  personOf <- match(of, key)
  meas <- meas[order(personOf, match(meas$marker, markers), meas$time), ]
  personOf <- match(as.character(meas$id), key)
  atInfection <- function(column) {
    v <- meas[[column]] - meas$time
    lo <- as.numeric(tapply(v, personOf, min))
    hi <- as.numeric(tapply(v, personOf, max))
    bad <- hi - lo > diagnosisTolerance
    stopOnProblems(problemTable(key[bad], NA, column, NA, sprintf(paste0(
      "columns \"%s\" and \"time\" disagree on the value at infection (%s - time from %s to ",
      "%s): \"%s\" must be the value at each measurement, \"time\" the years since infection"),
      column, column, shown(lo[bad]), shown(hi[bad]), column)))
    as.numeric(tapply(v, personOf, mean))
  }
  ageInf <- atInfection("age")
  calendarInf <- atInfection("calendar")
  rownames(meas) <- NULL
  list(measurements = meas, persons = persons, person = personOf, ageInf = ageInf,
       calendarInf = calendarInf, markers = chosen$markers, covariates = covariates)
}

# The markers of the fit: those of the data by default; the rows of other
# markers are left out with a message, and so are the persons left without any.
fitMarkers <- function(meas, persons, markers) {
  has <- modelMarkers[modelMarkers %in% meas$marker]
  if (is.null(markers)) return(list(markers = has, measurements = meas, persons = persons))
  if (!is.character(markers) || length(markers) == 0 || anyNA(markers) ||
      !all(markers %in% modelMarkers) || anyDuplicated(markers)) {
    inputError("`markers` must be \"CD4\", \"VL\" or both, or NULL for the markers of the data")
  }
  markers <- modelMarkers[modelMarkers %in% markers]
  lacking <- setdiff(markers, has)
  if (length(lacking)) {
    inputError("`markers` has ", quoteAll(lacking), ", but the measurements have no ",
               lacking, " values")
  }
  other <- !meas$marker %in% markers
  if (!any(other)) return(list(markers = markers, measurements = meas, persons = persons))
  kept <- meas[!other, , drop = FALSE]
  gone <- !as.character(persons$id) %in% as.character(kept$id)
  fitNote(sprintf("`markers` is %s: %s of other markers left out%s", quoteAll(markers),
                  plural(sum(other), "measurement"),
                  if (any(gone)) sprintf(", and %s without other measurements",
                                         plural(sum(gone), "person")) else ""))
  list(markers = markers, measurements = kept, persons = persons[!gone, , drop = FALSE])
}

# The covariates of a fit: distinct column names of the persons table.
checkCovariates <- function(covariates) {
  if (is.null(covariates)) covariates <- character()
  if (!is.character(covariates) || anyNA(covariates) || any(covariates == "") ||
      anyDuplicated(covariates)) {
    inputError("`covariates` must be distinct names of columns of `persons` ",
               "(character() for none)")
  }
  reserved <- intersect(covariates, c("id", "lower", "upper", "delay", cohortNumbers, cohortDates))
  if (length(reserved)) {
    inputError("`covariates` has ", quoteAll(reserved), ", a column with another role in `persons`")
  }
  covariates
}

# The censored column checked; with `leaveOut` (nlme, which does not model
# values below a detection limit) the flagged viral loads are left out, with a
# warning that counts them, and so are the persons that have no other
# measurement.
censoredLeftOut <- function(meas, persons, leaveOut = TRUE) {
  flag <- meas$censored
  unchanged <- list(measurements = meas, persons = persons)
  if (is.null(flag)) return(unchanged)
  if (!is.logical(flag)) {
    inputError("column \"censored\" of `measurements` is ", class(flag)[1],
               "; it must be logical (TRUE or FALSE)")
  }
  rows <- rownames(meas)
  of <- as.character(meas$id)
  bad <- is.na(flag)
  cd4 <- !bad & flag & as.character(meas$marker) %in% "CD4"
  stopOnProblems(bindProblems(list(
    problemTable(of[bad], rows[bad], "censored", NA, sprintf(
      "column \"censored\" has NA in row %s; it must be TRUE or FALSE", rows[bad])),
    problemTable(of[cd4], rows[cd4], "censored", TRUE, sprintf(paste0(
      "row %s is a censored CD4 value; only viral loads below a detection limit are taken ",
      "as censored"), rows[cd4])))))
  if (!any(flag) || !leaveOut) return(unchanged)
  kept <- meas[!flag, , drop = FALSE]
  key <- as.character(persons$id)
  gone <- key %in% of & !key %in% as.character(kept$id)
  censoredWarning(sprintf(paste0(
    "fitModel: %s below the detection limit (of %s) left out: the fit does not model ",
    "censored values, so the fitted viral loads run high%s"), plural(sum(flag), "viral load"),
    plural(length(unique(of[flag])), "person"),
    if (any(gone)) sprintf("; %s without other measurements left out", plural(sum(gone), "person"))
    else ""))
  list(measurements = kept, persons = persons[!gone, , drop = FALSE])
}

# The levels of each covariate in the data, the reference first; a covariate
# with one level has no effect to estimate.
dataLevels <- function(persons, covariates, given) {
  if (!is.list(given) || length(setdiff(names(given), covariates)) ||
      (length(given) && is.null(names(given)))) {
    inputError("`levels` must be a list with elements among ",
               if (length(covariates)) andList(covariates) else "the covariates, which are none")
  }
  lapply(stats::setNames(nm = covariates), function(v) {
    x <- persons[[v]]
    values <- if (is.factor(x)) levels(droplevels(x)) else sort(unique(as.character(x)))
    l <- given[[v]]
    if (!is.null(l)) {
      if (!is.character(l) || anyNA(l) || anyDuplicated(l)) {
        inputError("`levels$", v, "` must hold distinct level names")
      }
      unknown <- setdiff(l, values)
      if (length(unknown)) {
        inputError("`levels$", v, "` has level(s) ", quoteAll(unknown), " that no person has")
      }
      values <- c(l, setdiff(values, l))
    }
    if (length(values) == 1) {
      inputError("covariate \"", v, "\" has the single level \"", values, "\" in the data: ",
                 "its effect cannot be estimated; leave it out of `covariates`")
    }
    values
  })
}

andList <- function(x) {
  if (length(x) < 2) return(quoteAll(x))
  paste(quoteAll(x[-length(x)]), "and", quoteAll(x[length(x)]))
}