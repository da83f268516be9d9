# Every fault of one person's measurements and covariates, as a table of
# problems (R/problems.R), and the measurements made ready for the builder.

measurementColumns <- c("marker", "value", "time", "age", "calendar")
markers <- c("VL", "CD4")
# Largest spread of age (or calendar time) minus time since diagnosis, in years,
# still taken as one value at diagnosis: rounding of dates to days.
diagnosisTolerance <- 0.01
markerScales <- c(VL = "log10 copies/mL", CD4 = "square root of cells/uL")
# A log10 CD4 count stays below this (5000 cells/uL), a square-root one rarely.
log10CD4Top <- log10(5000)
# The builders' default range of values on the model's scale.
defaultRanges <- list(VL = c(0, 8), CD4 = c(0, 60))

# One person's measurement rows without faults, in stacked order (viral loads
# first, each marker in time order) and without exact duplicate rows, with the
# problems found, the row names of the duplicates dropped, and the age and
# calendar time at diagnosis.
checkMeasurements <- function(meas, id, ranges) {
  fail <- function(text, column = NA) {
    list(problems = problemTable(id, column = column, problem = text))
  }
  if (!is.list(meas)) return(fail("`measurements` must be a data frame"))
  absent <- setdiff(measurementColumns, names(meas))
  if (length(absent)) {
    return(fail(paste0("`measurements` lack column \"", absent[1], "\""), absent[1]))
  }
  meas <- as.data.frame(meas, stringsAsFactors = FALSE)
  if (nrow(meas) == 0) return(fail("no measurements"))
  typed <- lapply(measurementColumns[-1], function(column) {
    notNumericProblems(meas[[column]], column, id, rownames(meas))
  })
  if (any(vapply(typed, nrow, 0L) > 0)) return(list(problems = bindProblems(typed)))
  checked <- checkRows(meas, rep(if (is.null(id)) NA else id, nrow(meas)), 1L, ranges)
  checked$ageDx <- checked$ageDx[[1]]
  checked$calendarDx <- checked$calendarDx[[1]]
  checked
}

# The checks of checkMeasurements() over a whole table at once: `ids` are the
# persons of the rows, `person` their positions in the person table. The
# problems come check by check (stably ordered by person, they read as each
# person's in turn); ageDx and calendarDx are by position, NA for a person
# without usable rows.
checkRows <- function(meas, ids, person, ranges) {
  person <- rep_len(person, nrow(meas))
  rows <- rownames(meas)
  found <- list()
  add <- function(bad, column, text) {
    if (any(bad)) {
      found[[length(found) + 1L]] <<- problemTable(ids[bad], rows[bad], column,
                                                   as.character(meas[[column]][bad]), text)
    }
  }
  marker <- as.character(meas$marker)
  badMarker <- is.na(marker) | !marker %in% markers
  add(badMarker, "marker", sprintf(
    "column \"marker\" has \"%s\" in row %s; markers are \"VL\" and \"CD4\"",
    marker[badMarker], rows[badMarker]))
  usable <- !badMarker
  for (column in measurementColumns[-1]) {
    bad <- !is.finite(meas[[column]])
    add(bad, column, sprintf("column \"%s\" has a non-finite value in row %s", column, rows[bad]))
    usable <- usable & !bad
  }
  negative <- usable & meas$time < 0
  add(negative, "time", sprintf(
    "column \"time\" has %s in row %s: a measurement before diagnosis", shown(meas$time[negative]),
    rows[negative]))
  usable <- usable & !negative
  outOfRange <- rangeProblems(meas[usable, , drop = FALSE], marker[usable], ids[usable],
                              person[usable], ranges)
  censored <- censoredProblems(meas, ids)
  found <- c(found, list(outOfRange, censored))
  # a row already reported is left out of the value at diagnosis
  usable <- usable & !rows %in% c(censored$row, outOfRange$row[outOfRange$column %in% c("age", "calendar")])
  at <- which(usable)
  dx <- lapply(c(age = "age", calendar = "calendar"), atDiagnosis, meas = meas, at = at,
               ids = ids, person = person)
  found <- c(found, lapply(dx, `[[`, "problems"))
  meas$marker <- marker
  kept <- meas[usable, , drop = FALSE]
  keptPerson <- person[usable]
  keptIds <- ids[usable]
  key <- timeKeys(keptPerson, kept$marker, kept$time)
  shared <- duplicated(key) | duplicated(key, fromLast = TRUE)
  twins <- rep(FALSE, nrow(kept))
  if (any(shared)) {
    columns <- intersect(c(measurementColumns, "censored"), names(kept))
    twins[shared] <- duplicated(cbind(kept[shared, columns, drop = FALSE],
                                      .person = keptPerson[shared]))
  }
  dropped <- rownames(kept)[twins]
  found <- c(found, list(conflictProblems(kept[!twins, , drop = FALSE], keptIds[!twins],
                                          key[!twins])))
  kept <- kept[!twins, , drop = FALSE]
  keptPerson <- keptPerson[!twins]
  o <- order(keptPerson, match(kept$marker, markers), kept$time)
  list(meas = kept[o, , drop = FALSE], person = keptPerson[o], problems = bindProblems(found),
       duplicates = dropped, duplicateIds = keptIds[twins],
       duplicatePerson = person[usable][twins],
       ageDx = dx$age$value, calendarDx = dx$calendar$value)
}

# Keys of person, marker and time (the time as text, as duplicates and
# conflicts are judged), equal only for rows that share all three. Text is made
# only for rows with a neighbour in time of the same person and marker: times
# equal as text are far closer than 1e-9 apart.
timeKeys <- function(person, marker, time) {
  n <- length(time)
  key <- paste0("#", seq_len(n))
  if (n < 2) return(key)
  o <- order(person, marker, time)
  p <- person[o]
  m <- marker[o]
  sorted <- time[o]
  neighbour <- p[-1] == p[-n] & m[-1] == m[-n] & abs(sorted[-1] - sorted[-n]) <=
    1e-9 * pmax(1, abs(sorted[-1]))
  near <- o[c(neighbour, FALSE) | c(FALSE, neighbour)]
  key[near] <- paste(person[near], marker[near], time[near], sep = "\r")
  key
}

# A column that must hold numbers but does not: the rows whose entries are not
# numbers, or the column as a whole when every entry reads as one. `ids` are
# the persons of the rows (or one id for all).
notNumericProblems <- function(v, column, ids, rows) {
  if (is.numeric(v)) return(problemTable())
  ids <- rep_len(ids, length(v))
  whole <- function(text) problemTable(if (length(unique(ids)) == 1) ids[1] else NA,
                                       column = column, problem = text)
  if (inherits(v, "Date")) {
    return(whole(paste0(
      "column \"", column, "\" holds dates, not years; prepareMeasurements() computes \"time\", ",
      "\"age\" and \"calendar\" from the dates of measurement, diagnosis and birth")))
  }
  if (!is.character(v) && !is.factor(v)) {
    return(whole(sprintf("column \"%s\" is %s, not numeric", column, class(v)[1])))
  }
  text <- as.character(v)
  bad <- !is.finite(suppressWarnings(as.numeric(text)))
  if (!any(bad)) {
    return(whole(sprintf(paste0("column \"%s\" is text, not numeric, though every entry reads ",
                                "as a number; convert it with as.numeric()"), column)))
  }
  limit <- grepl("^\\s*<", text[bad])
  problemTable(ids[bad], rows[bad], column, text[bad], ifelse(
    limit,
    sprintf(paste0("column \"%s\" has \"%s\" in row %s, a value below a detection limit; ",
                   "prepareMeasurements() reads it as the limit with censored = TRUE"),
            column, text[bad], rows[bad]),
    sprintf("column \"%s\" has \"%s\" in row %s, not a number", column, text[bad], rows[bad])))
}

# Values that no measurement on the model's scale can have, with the unit
# mistake they suggest; calendar times that look like years; ages that are
# not years.
rangeProblems <- function(meas, marker, id, person, ranges) {
  rows <- rownames(meas)
  out <- list()
  add <- function(bad, column, text) {
    out[[length(out) + 1L]] <<- problemTable(id[bad], rows[bad], column, meas[[column]][bad],
                                             text)
  }
  v <- meas$value
  for (m in if (is.null(ranges)) character() else markers) {
    lim <- ranges[[m]]
    high <- marker == m & v > lim[2]
    low <- marker == m & v < lim[1]
    hint <- if (!is.null(meas$rawValue)) sprintf("given as \"%s\"", meas$rawValue[high])
    add(high, "value", aboveScaleText(m, v[high], rows[high], lim, hint))
    add(low, "value", sprintf("%s value %s in row %s is below %s", m, shown(v[low]), rows[low],
                              scaleText(m, lim)))
  }
  if (!is.null(ranges)) {
    zero <- marker == "CD4" & v == 0
    add(zero, "value", sprintf(paste0(
      "CD4 value 0 in row %s: a CD4 count of 0 is most often a missing-value code; leave the ",
      "row out, or keep it with `ranges = NULL`"), rows[zero]))
    out <- c(out, list(swapProblems(meas, marker, id, person, ranges)))
  }
  year <- meas$calendar > 200
  add(year, "calendar", sprintf(paste0(
    "column \"calendar\" has %s in row %s: a calendar year? The model takes years since 2000 ",
    "(%s)"), shown(meas$calendar[year]), rows[year], shown(meas$calendar[year] - 2000)))
  age <- meas$age < 0 | meas$age > lifetime
  add(age, "age", sprintf("column \"age\" has %s in row %s: not an age in years",
                          shown(meas$age[age]), rows[age]))
  bindProblems(out)
}

scaleText <- function(m, lim) {
  sprintf("the model's scale (%s, %s to %s)", markerScales[[m]], shown(lim[1]), shown(lim[2]))
}

# A value above the model's scale, with the unit mistake it suggests unless a
# `hint` is given.
aboveScaleText <- function(m, v, rows, lim, hint = NULL) {
  if (is.null(hint)) {
    hint <- if (m == "CD4") {
      paste0("cells/uL? the model takes their square root ",
             "(prepareMeasurements(cd4Unit = \"cells/uL\"))")
    } else {
      ifelse(v <= lim[2] * log(10),
             "a natural log? the model takes log10 (divide by log(10))",
             "copies/mL? the model takes their log10 (prepareMeasurements(vlUnit = \"copies/mL\"))")
    }
  }
  sprintf("%s value %s in row %s is above %s: %s", m, shown(v), rows, scaleText(m, lim),
          rep_len(hint, length(v)))
}

# A CD4 and a viral load at one time, both above a detection limit and one
# of them off the model's scale, that fit it once exchanged (as given, or as
# raw counts converted the other way): the markers look swapped, whichever
# row is off.
swapProblems <- function(meas, marker, id, person, ranges) {
  measured <- if (is.logical(meas$censored)) !meas$censored %in% TRUE else TRUE
  cd4 <- which(marker == "CD4" & measured)
  vlRows <- which(marker == "VL" & measured)
  at <- function(i) paste(person[i], meas$time[i], sep = "\r")
  vl <- vlRows[match(at(cd4), at(vlRows))]
  cd4 <- cd4[!is.na(vl)]
  vl <- vl[!is.na(vl)]
  inside <- function(x, m) x >= ranges[[m]][1] & x <= ranges[[m]][2]
  c4 <- meas$value[cd4]
  v <- meas$value[vl]
  asGiven <- inside(c4, "VL") & inside(v, "CD4")
  asCounts <- inside(log10(c4^2), "VL") & inside(sqrt(10^v), "CD4")
  swapped <- (!inside(c4, "CD4") | !inside(v, "VL")) & (asGiven | asCounts)
  if (!any(swapped)) return(problemTable())
  rows <- rownames(meas)
  at <- cd4[swapped]
  problemTable(id[at], rows[at], "marker", "CD4", sprintf(paste0(
    "rows %s (CD4) and %s (VL) at time %s look swapped: as VL and CD4 they would be %s and %s"),
    rows[at], rows[vl[swapped]], shown(meas$time[at]),
    shown(ifelse(asGiven, c4, log10(c4^2))[swapped]), shown(ifelse(asGiven, v, sqrt(10^v))[swapped])))
}

# The column of measurements below a detection limit: logical, and TRUE only
# on viral loads, whose value is then the limit.
censoredProblems <- function(meas, ids) {
  flag <- meas$censored
  if (is.null(flag)) return(problemTable())
  if (!is.logical(flag)) {
    who <- unique(ids)
    return(problemTable(who, column = "censored", problem = rep(sprintf(
      "column \"censored\" is %s; it must be logical (TRUE or FALSE)", class(flag)[1]),
      length(who))))
  }
  rows <- rownames(meas)
  bad <- is.na(flag)
  cd4 <- !bad & flag & as.character(meas$marker) %in% "CD4"
  bindProblems(list(
    problemTable(ids[bad], rows[bad], "censored", NA,
                 sprintf("column \"censored\" has NA in row %s; it must be TRUE or FALSE",
                         rows[bad])),
    problemTable(ids[cd4], rows[cd4], "censored", TRUE, sprintf(paste0(
      "row %s is a censored CD4 value; only viral loads below a detection limit are taken ",
      "as censored"), rows[cd4]))))
}

# Two values of one marker at one time of one person (rows sharing `key`):
# not a repeat, a conflict.
conflictProblems <- function(meas, ids, key) {
  clash <- duplicated(key) | duplicated(key, fromLast = TRUE)
  if (!any(clash)) return(problemTable())
  groups <- split(seq_len(nrow(meas))[clash], key[clash])
  rows <- rownames(meas)
  both <- function(x) paste(x, collapse = " and ")
  bindProblems(lapply(groups, function(g) {
    problemTable(ids[g[1]], rows[g[-1]], "value", meas$value[g[-1]], paste0(
      "rows ", both(rows[g]), " hold different ", meas$marker[g[1]], " values at time ",
      shown(meas$time[g[1]]), if (inherits(meas$date, "Date")) paste0(" (", meas$date[g[1]], ")"),
      ": ", both(shown(meas$value[g])),
      if (!is.null(meas$rawValue)) paste0(", given as ", both(meas$rawValue[g]))))
  }))
}

# Value at diagnosis of `column` (age or calendar time) of each person, from
# its rows `at` of `meas`, or the problem, with the two rows furthest apart,
# when the rows disagree: list(value = by person position, problems).
atDiagnosis <- function(meas, column, at, ids, person) {
  n <- max(person, 0L)
  value <- rep(NA_real_, n)
  v <- meas[[column]][at] - meas$time[at]
  groups <- split(seq_along(at), factor(person[at], levels = seq_len(n)))
  spread <- vapply(groups, function(g) if (length(g)) max(v[g]) - min(v[g]) else 0, 0)
  fine <- lengths(groups) > 0 & spread <= diagnosisTolerance
  value[fine] <- vapply(groups[fine], function(g) mean(v[g]), 0)
  rows <- rownames(meas)
  what <- if (column == "age") "the age" else "the calendar time (years since 2000)"
  problems <- lapply(groups[lengths(groups) > 0 & !fine], function(g) {
    ends <- at[g][c(which.min(v[g]), which.max(v[g]))]
    x <- meas[[column]][at[g]]
    d <- meas[[column]][ends] - meas$time[ends]
    problemTable(ids[ends[1]], rows[ends[2]], column, problem = paste0(
      "columns \"", column, "\" and \"time\" disagree on the value at diagnosis (", column,
      " - time is ", shown(d[1]), " in row ", rows[ends[1]], " and ", shown(d[2]), " in row ",
      rows[ends[2]], "): \"", column, "\" must be ", what, " at each measurement",
      if (all(x == round(x))) ", not rounded to whole years" else "",
      "; prepareMeasurements() computes it from dates"))
  })
  list(value = value, problems = bindProblems(problems))
}

# CD4 values on the wrong scale throughout: every one at most that of a
# log10 count. A warning, since a person with very low counts has such values.
scaleCheck <- function(meas) {
  cd4 <- meas$value[meas$marker %in% "CD4"]
  cd4 <- cd4[is.finite(cd4)]
  if (length(cd4) && max(cd4) <= log10CD4Top) {
    scaleWarning(sprintf(paste0(
      "every CD4 value is at most %s: on the model's scale (%s) a count of at most %s ",
      "cells/uL throughout. log10 cells/uL? The model takes the square root of cells/uL"),
      shown(max(cd4)), markerScales[["CD4"]], shown(round(max(cd4)^2, 1))))
  }
}

covariateProblems <- function(persons, model, id) {
  if (!is.list(persons)) {
    return(problemTable(id, problem = "`persons` must be a list or data frame"))
  }
  bindProblems(lapply(names(model$levels), function(v) {
    if (!v %in% names(persons)) {
      return(problemTable(id, column = v, problem = paste0("`persons` lack column \"", v, "\"")))
    }
    value <- persons[[v]]
    if (length(value) != 1) {
      return(problemTable(id, column = v, problem = paste0(
        "column \"", v, "\" must hold one value, not ", length(value))))
    }
    levelProblems(as.character(value), v, model, id)
  }))
}

# Covariate values (character) that are not levels of the model.
levelProblems <- function(value, v, model, ids) {
  lv <- model$levels[[v]]
  bad <- is.na(value) | !value %in% lv
  problemTable(ids[bad], column = v, value = value[bad], problem = sprintf(
    "column \"%s\" has unknown level \"%s\"; levels are %s", v, value[bad], quoteAll(lv)))
}
