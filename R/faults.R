# Every fault of one person's measurements, covariates and interval, as a
# table of problems (R/problems.R), and the measurements made ready for the
# builder.

measurementColumns <- c("marker", "value", "time", "age", "calendar")
markers <- c("VL", "CD4")
# Largest spread of age (or calendar time) minus time since diagnosis, in years,
# still taken as one value at diagnosis: rounding of dates to days.
diagnosisTolerance <- 0.01
markerScales <- c(VL = "log10 copies/mL", CD4 = "square root of cells/uL")

# The measurement rows without faults, in stacked order (viral loads first,
# each marker in time order) and without exact duplicate rows, with the
# problems found, the row names of the duplicates dropped, and the age and
# calendar time at diagnosis.
checkMeasurements <- function(meas, id, ranges) {
  fail <- function(text, column = NA) list(problems = problemTable(id, column = column, problem = text))
  if (!is.list(meas)) return(fail("`measurements` must be a data frame"))
  absent <- setdiff(measurementColumns, names(meas))
  if (length(absent)) {
    return(fail(paste0("`measurements` lack column \"", absent[1], "\""), absent[1]))
  }
  meas <- as.data.frame(meas, stringsAsFactors = FALSE)
  if (nrow(meas) == 0) return(fail("no measurements"))
  rows <- rownames(meas)
  found <- list()
  add <- function(bad, column, text) {
    if (any(bad)) {
      found[[length(found) + 1L]] <<- problemTable(id, rows[bad], column,
                                                   as.character(meas[[column]])[bad], text)
    }
  }
  marker <- as.character(meas$marker)
  badMarker <- is.na(marker) | !marker %in% markers
  add(badMarker, "marker", sprintf("column \"marker\" has \"%s\" in row %s; markers are \"VL\" and \"CD4\"",
                                   marker[badMarker], rows[badMarker]))
  usable <- !badMarker
  for (column in measurementColumns[-1]) {
    v <- meas[[column]]
    if (!is.numeric(v)) {
      found[[length(found) + 1L]] <- problemTable(id, column = column,
                                                  problem = notNumeric(column, v))
      usable <- FALSE
      next
    }
    bad <- !is.finite(v)
    add(bad, column, sprintf("column \"%s\" has a non-finite value in row %s", column, rows[bad]))
    usable <- usable & !bad
  }
  if (!any(usable)) return(list(problems = bindProblems(found)))
  negative <- usable & meas$time < 0
  add(negative, "time", sprintf("column \"time\" has a negative value in row %s", rows[negative]))
  found <- c(found, list(rangeProblems(meas[usable, ], marker[usable], id, ranges)))
  censored <- censoredProblems(meas, id)
  found <- c(found, list(censored))
  usable <- usable & !rows %in% censored$row
  dx <- lapply(c(age = "age", calendar = "calendar"), atDiagnosis, meas = meas[usable, ])
  found <- c(found, lapply(names(dx), function(column) {
    problemTable(id, column = column, problem = dx[[column]]$problem)
  }))
  meas$marker <- marker
  kept <- meas[usable, , drop = FALSE]
  twins <- duplicated(kept[intersect(c(measurementColumns, "censored"), names(kept))])
  dropped <- rownames(kept)[twins]
  kept <- kept[!twins, , drop = FALSE]
  found <- c(found, list(conflictProblems(kept, id)))
  list(meas = kept[order(match(kept$marker, markers), kept$time), , drop = FALSE],
       problems = bindProblems(found), duplicates = dropped,
       ageDx = dx$age$value, calendarDx = dx$calendar$value)
}

notNumeric <- function(column, v) {
  text <- paste0("column \"", column, "\" is not numeric")
  if (inherits(v, "Date")) {
    text <- paste0(text, " but a date; prepareMeasurements() computes years since diagnosis, ",
                   "age and calendar time from dates")
  } else if (column == "value" && any(grepl("^\\s*<", v))) {
    text <- paste0(text, " (it holds values such as \"", grep("^\\s*<", v, value = TRUE)[1],
                   "\"); prepareMeasurements() reads values below a detection limit")
  }
  text
}

# Values that no measurement on the model's scale can have, with the unit
# mistake they suggest; calendar times that look like years; ages that are
# not years.
rangeProblems <- function(meas, marker, id, ranges) {
  rows <- rownames(meas)
  out <- list()
  add <- function(bad, column, text) {
    out[[length(out) + 1L]] <<- problemTable(id, rows[bad], column, meas[[column]][bad], text)
  }
  if (!is.null(ranges)) {
    for (m in markers) {
      v <- meas$value
      lim <- ranges[[m]]
      high <- marker == m & v > lim[2]
      low <- marker == m & v < lim[1]
      hint <- if (m == "CD4") {
        rep("cells/uL? the model takes their square root (prepareMeasurements(cd4Unit = \"cells/uL\"))",
            sum(high))
      } else {
        ifelse(v[high] <= lim[2] * log(10),
               "a natural log? the model takes log10 (divide by log(10))",
               "copies/mL? the model takes their log10 (prepareMeasurements(vlUnit = \"copies/mL\"))")
      }
      scale <- sprintf("the model's scale (%s, %g to %g)", markerScales[[m]], lim[1], lim[2])
      add(high, "value", sprintf("%s value %s in row %s is above %s: %s", m, format(v[high]),
                                 rows[high], scale, hint))
      add(low, "value", sprintf("%s value %s in row %s is below %s", m, format(v[low]),
                                rows[low], scale))
    }
  }
  year <- meas$calendar > 200
  add(year, "calendar", sprintf(paste0("column \"calendar\" has %s in row %s, a calendar year? ",
                                       "The model takes years since 2000 (%s)"),
                                format(meas$calendar[year]), rows[year],
                                format(meas$calendar[year] - 2000)))
  age <- meas$age < 0 | meas$age > 120
  add(age, "age", sprintf("column \"age\" has %s in row %s: not an age in years",
                          format(meas$age[age]), rows[age]))
  bindProblems(out)
}

# Measurements below a detection limit are accepted as a column but not yet
# as values: their likelihood is not part of the model's weight.
censoredProblems <- function(meas, id) {
  flag <- meas$censored
  if (is.null(flag)) return(problemTable())
  if (!is.logical(flag)) {
    return(problemTable(id, column = "censored",
                        problem = "column \"censored\" must be TRUE or FALSE (logical)"))
  }
  rows <- rownames(meas)
  bad <- is.na(flag)
  hit <- !bad & flag
  bindProblems(list(
    problemTable(id, rows[bad], "censored", NA,
                 sprintf("column \"censored\" has NA in row %s; it must be TRUE or FALSE",
                         rows[bad])),
    problemTable(id, rows[hit], "censored", TRUE, sprintf(paste0(
      "row %s is censored (the %s value lies below %s): censored measurements cannot be ",
      "used yet, their likelihood is not part of the model; leave the row out (for example ",
      "subset(measurements, !censored))"), rows[hit], as.character(meas$marker)[hit],
      format(meas$value[hit])))))
}

# Two values of one marker at one time: not a repeat, a conflict.
conflictProblems <- function(meas, id) {
  key <- paste(meas$marker, meas$time)
  clash <- duplicated(key) | duplicated(key, fromLast = TRUE)
  if (!any(clash)) return(problemTable())
  groups <- split(seq_len(nrow(meas))[clash], key[clash])
  rows <- rownames(meas)
  bindProblems(lapply(groups, function(g) {
    problemTable(id, rows[g[-1]], "value", meas$value[g[-1]], sprintf(
      "rows %s hold different %s values at time %s (%s)", paste(rows[g], collapse = " and "),
      meas$marker[g[1]], format(meas$time[g[1]]), paste(format(meas$value[g]), collapse = " and ")))
  }))
}

# Value at diagnosis of `column` (age or calendar time) from all rows, or
# the problem when the rows disagree.
atDiagnosis <- function(meas, column) {
  if (nrow(meas) == 0) return(list(value = NA_real_, problem = character()))
  v <- meas[[column]] - meas$time
  if (max(v) - min(v) <= diagnosisTolerance) return(list(value = mean(v), problem = character()))
  whole <- all(meas[[column]] == round(meas[[column]]))
  list(value = NA_real_, problem = paste0(
    "columns \"", column, "\" and \"time\" disagree on the value at diagnosis (",
    signif(min(v), 6), " to ", signif(max(v), 6), "): \"", column, "\" must be the ",
    if (column == "age") "age" else "calendar time", " at each measurement",
    if (whole) ", not in whole years" else "",
    " (the value at diagnosis plus \"time\"); prepareMeasurements() computes both from dates"))
}

# The person's dummy values, named by dummy term; the covariates must be valid.
dummyValues <- function(covariates, model) {
  out <- numeric()
  for (v in covariateNames) {
    lv <- model$levels[[v]]
    out <- c(out, stats::setNames(as.numeric(lv[-1] == as.character(covariates[[v]])),
                                  dummyTerms(model$levels)[[v]]))
  }
  out
}

covariateProblems <- function(covariates, model, id) {
  if (!is.list(covariates)) {
    return(problemTable(id, problem = "`covariates` must be a list or data frame"))
  }
  bindProblems(lapply(covariateNames, function(v) {
    if (!v %in% names(covariates)) {
      return(problemTable(id, column = v, problem = paste0("`covariates` lack column \"", v, "\"")))
    }
    value <- covariates[[v]]
    if (length(value) != 1) {
      return(problemTable(id, column = v, problem = paste0(
        "column \"", v, "\" must hold one value, not ", length(value))))
    }
    value <- as.character(value)
    lv <- model$levels[[v]]
    if (is.na(value) || !value %in% lv) {
      return(problemTable(id, column = v, value = value, problem = paste0(
        "column \"", v, "\" has unknown level \"", value, "\"; levels are ", quoteAll(lv))))
    }
    problemTable()
  }))
}
