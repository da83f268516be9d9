# From measurements as a surveillance extract holds them (dates, raw units,
# values below a detection limit written "<50") to the table the builders take.

# Days in a year: times, ages and calendar times are differences of dates
# divided by it, so that age - time and calendar - time are the same for
# every measurement of a person.
yearDays <- 365.25
calendarOrigin <- as.Date("2000-01-01")

yearsBetween <- function(from, to) as.numeric(to - from) / yearDays

#' Measurements on the model's scale from dates and raw units
#'
#' Turns a table of measurements with dates, in the units a laboratory
#' reports, into the table that [buildCohort()] takes: for each measurement
#' `time` (years since diagnosis), `age` (years) and `calendar` (years since
#' 1 January 2000), all differences of dates in years of 365.25 days, and the
#' value on the model's scale.
#'
#' Values: the model's scale is log10 copies/mL for viral load and the square
#' root of cells/uL for CD4, and values are taken as on that scale unless
#' told otherwise: with `cd4Unit = "cells/uL"` CD4 counts are replaced by
#' their square root, with `vlUnit = "copies/mL"` viral loads by their log10.
#' A value may be given as text: a number, or `"<50"` for a measurement below
#' a detection limit, which becomes the limit on the model's scale
#' (`log10(50)` for copies/mL) with `censored = TRUE`. The builders carry
#' such values into the person, whose likelihood then holds the probability
#' that the viral load lies below its limit.
#'
#' With a `treatment` column in `persons` (the date treatment started, `NA`
#' for none), only the measurements before that date are kept, since the
#' model describes the markers without treatment; a message of class
#' `"tarnwick_dropped_message"` counts the rows dropped.
#'
#' Every fault is reported at once, as [buildCohort()] does: an id without a
#' row in `persons`, two rows of one person there, a missing date, a date
#' before 1980 or after today (births before 1900), a birth after the
#' diagnosis, replicates (see `replicates`), a measurement before the diagnosis, a value that is
#' neither a number nor `"<limit"`, a count that has no square root or
#' logarithm. With `onError = "drop"` the rows of the persons with faults are
#' left out instead, with a warning. The input tables are not modified; the
#' rows keep their row names, so that the builders' messages name the rows
#' of `measurements`.
#'
#' @param measurements a data frame with one row per measurement: `id`,
#'   `marker` (`"VL"` or `"CD4"`), `date` (a `Date`) and `value` (numeric, or
#'   text such as `"350"` and `"<50"`); other columns are kept.
#' @param persons a data frame with one row per person: `id`, `diagnosis` and
#'   `birth` (`Date`s), and optionally `treatment` (a `Date`). Other columns
#'   (covariates, an arrival date) are ignored, so the same table can serve as
#'   the covariates of [buildCohort()].
#' @param cd4Unit `"sqrt"` (the model's scale, square root of cells/uL) or
#'   `"cells/uL"`, also written `"cells/\u00b5L"`, `"cells/mm3"` or `"10^6/L"`
#'   (case, spaces and the micro sign aside). Left on the model's scale, a value
#'   above 60 is a problem whose message names this argument.
#' @param vlUnit `"log10"` (the model's scale, log10 copies/mL; also
#'   `"log10 copies/mL"`) or `"copies/mL"`. Left on the model's scale, a value
#'   above 8 is a problem whose message names this argument.
#' @param onError `"stop"` or `"drop"`, as for [buildCohort()]. Persons left
#'   out here stay in the table of problems, which [buildCohort()] reads from
#'   the result and carries into its own, so they are not reported again.
#' @param replicates what to do with replicates, several different values of
#'   one marker on one date for one person: `"problem"` (each is a problem),
#'   `"mean"` (one row holding their mean on the model's scale, of the values
#'   above a detection limit when there are any) or `"first"` (the first row
#'   kept); merging is counted in a message of class
#'   `"tarnwick_dropped_message"`.
#' @return A data frame: the rows of `measurements` that are kept, with
#'   `value` on the model's scale, the value as given in `rawValue` (text),
#'   and the columns `censored`, `time`, `age` and `calendar`; the table of
#'   problems (possibly empty) as attribute `"problems"`. Faults stop with an
#'   error of class `"tarnwick_problems_error"`, as for [buildCohort()].
#' @seealso [exampleExtract] for a small extract to try it on.
#' @examples
#' data(exampleExtract)
#' meas <- prepareMeasurements(exampleExtract$measurements, exampleExtract$persons,
#'                             cd4Unit = "cells/uL", vlUnit = "copies/mL",
#'                             replicates = "mean")
#' head(meas)
#' meas[meas$censored, ]
#' @export
prepareMeasurements <- function(measurements, persons, cd4Unit = "sqrt", vlUnit = "log10",
                                onError = "stop", replicates = c("problem", "mean", "first")) {
  cd4Unit <- checkUnit(cd4Unit, "cd4Unit")
  vlUnit <- checkUnit(vlUnit, "vlUnit")
  onError <- checkOnError(onError)
  replicates <- checkChoice(replicates, "replicates", c("problem", "mean", "first"))
  checkTable(measurements, "measurements", c("id", "marker", "date", "value"), "date")
  checkTable(persons, "persons", c("id", "diagnosis", "birth"),
             intersect(c("diagnosis", "birth", "treatment"), names(persons)))
  made <- intersect(c("rawValue", "censored", "time", "age", "calendar"), names(measurements))
  if (length(made)) {
    inputError("`measurements` already have column \"", made[1], "\", which ",
               "prepareMeasurements() makes")
  }
  rows <- rownames(measurements)
  id <- measurements$id
  dateValue <- measurements$date
  at <- match(id, persons$id)
  found <- list(personsProblems(persons))
  add <- function(bad, column, value, text) {
    if (any(bad)) found[[length(found) + 1L]] <<- problemTable(id[bad], rows[bad], column,
                                                                value[bad], text[bad])
  }
  add(is.na(at), "id", id, sprintf("the id of row %s has no row in `persons`", rows))
  add(is.na(dateValue), "date", dateValue, sprintf("column \"date\" is NA in row %s", rows))
  found <- c(found, list(dateProblems(dateValue, "date", id, rows)))
  diagnosis <- persons$diagnosis[at]
  early <- !is.na(dateValue) & !is.na(diagnosis) & dateValue < diagnosis
  add(early, "date", as.character(dateValue), sprintf(
    "row %s is dated %s, before the diagnosis on %s", rows, dateValue, diagnosis))
  parsed <- parseValues(measurements$value, rows)
  converted <- convertUnits(parsed$value, as.character(measurements$marker), rows, cd4Unit, vlUnit,
                            parsed$censored)
  rawValue <- as.character(measurements$value)
  add(!is.na(parsed$problem), "value", rawValue, parsed$problem)
  add(!is.na(converted$problem), "value", rawValue, converted$problem)
  clean <- !is.na(at) & !is.na(dateValue) & is.na(parsed$problem) & is.na(converted$problem)
  replicated <- replicateRows(id, measurements$marker, dateValue, converted$value,
                              parsed$censored, clean)
  if (replicates == "problem") found <- c(found, list(replicateProblems(replicated, rows, rawValue, id, measurements$marker,
                                                                   dateValue)))

  out <- measurements
  out$value <- converted$value
  out$rawValue <- rawValue
  out$censored <- parsed$censored
  out$time <- yearsBetween(diagnosis, dateValue)
  out$age <- yearsBetween(persons$birth[at], dateValue)
  out$calendar <- yearsBetween(calendarOrigin, dateValue)
  problems <- bindProblems(found)
  if (onError == "stop") stopOnProblems(problems)
  gone <- integer()
  if (replicates != "problem") {
    merged <- mergeReplicates(out, replicated, replicates)
    out <- merged$out
    gone <- merged$gone
  }
  if ("treatment" %in% names(persons)) {
    treatmentStart <- persons$treatment[at]
    treated <- !is.na(dateValue) & !is.na(treatmentStart) & dateValue >= treatmentStart
    if (any(treated)) {
      droppedMessage(sprintf("prepareMeasurements: %s on or after the start of treatment dropped",
                             plural(sum(treated), "measurement")))
    }
  } else {
    treated <- FALSE
  }
  out <- out[!treated & !seq_len(nrow(out)) %in% gone, , drop = FALSE]
  bad <- out$id %in% problems$person
  dropWithProblems(out[!bad, , drop = FALSE], problems,
                   sprintf("%s of %s", plural(sum(bad), "row"),
                           plural(personCount(problems), "person")))
}

# Units as laboratories write them, matched without regard to case, spaces
# and micro sign; each names the scale it stands for.
unitNames <- list(
  cd4Unit = c(sqrt = "sqrt", "cells/uL" = "cells/uL", "cells/\u00b5L" = "cells/uL",
              "cells/mm3" = "cells/uL", "10^6/L" = "cells/uL"),
  vlUnit = c(log10 = "log10", "log10 copies/mL" = "log10", "copies/mL" = "copies/mL"))
unitKey <- function(x) gsub("\\s+", "", tolower(gsub("[\u00b5\u03bc]", "u", x)))

checkUnit <- function(unit, what) {
  known <- unitNames[[what]]
  at <- if (is.character(unit) && length(unit) == 1 && !is.na(unit)) {
    match(unitKey(unit), unitKey(names(known)))
  }
  if (!isTRUE(!is.na(at))) {
    inputError("`", what, "` must be one of ", quoteAll(names(known)), " (", names(known)[1],
               " is the model's scale; case and spaces aside)")
  }
  known[[at]]
}

# One of `choices`, the first when the whole vector is given (the default).
checkChoice <- function(x, what, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    inputError("`", what, "` must be ", paste(quoteAll(choices[-length(choices)]), "or",
                                              quoteAll(choices[length(choices)])))
  }
  x
}

checkTable <- function(x, what, columns, dates) {
  if (!is.data.frame(x)) inputError("`", what, "` must be a data frame")
  absent <- setdiff(columns, names(x))
  if (length(absent)) inputError("`", what, "` lack column \"", absent[1], "\"")
  checkIds(x, what)
  for (column in dates) {
    if (!inherits(x[[column]], "Date")) {
      inputError("column \"", column, "\" of `", what, "` is not a Date; as.Date() makes one ",
                 "from text such as \"2014-06-30\"")
    }
  }
}

# Faults of the persons' rows: an id twice, a missing date, birth after diagnosis.
personsProblems <- function(persons) {
  rows <- rownames(persons)
  id <- as.character(persons$id)
  twice <- unique(id[duplicated(id)])
  out <- list(problemTable(twice, NA, "id", twice, vapply(twice, function(i) {
    paste0("rows ", paste(rows[id == i], collapse = " and "), " of `persons` hold the same person")
  }, "")))
  for (column in c("diagnosis", "birth")) {
    bad <- is.na(persons[[column]])
    out <- c(out, list(problemTable(id[bad], NA, column, NA, sprintf(
      "column \"%s\" of `persons` is NA in row %s", column, rows[bad]))))
  }
  for (column in intersect(c("diagnosis", "birth", "treatment"), names(persons))) {
    out <- c(out, list(dateProblems(persons[[column]], column, id, rows, " of `persons`", NA)))
  }
  late <- !is.na(persons$birth) & !is.na(persons$diagnosis) & persons$birth > persons$diagnosis
  out <- c(out, list(problemTable(id[late], NA, "birth", as.character(persons$birth[late]), sprintf(
    "row %s of `persons` has a birth on %s, after the diagnosis on %s", rows[late],
    persons$birth[late], persons$diagnosis[late]))))
  bindProblems(out)
}

# Numbers, or "<limit" for a value below a detection limit; the problem of
# each entry that is neither (NA where there is none).
parseValues <- function(value, rows) {
  n <- length(value)
  if (is.numeric(value)) {
    return(list(value = as.numeric(value), censored = rep(FALSE, n),
                problem = ifelse(is.na(value), sprintf("column \"value\" is NA in row %s", rows),
                                 NA)))
  }
  text <- trimws(as.character(value))
  censored <- grepl("^<", text)
  number <- suppressWarnings(as.numeric(sub("^<\\s*", "", text)))
  bad <- !is.finite(number)
  list(value = number, censored = censored & !bad,
       problem = ifelse(bad, sprintf(paste0("column \"value\" has \"%s\" in row %s: neither a ",
                                            "number nor \"<limit\" (below a detection limit)"),
                                     value, rows), NA))
}

# Values on the model's scale; values left on it (the unit not set) that only
# a raw count has get the hint naming the unit argument.
convertUnits <- function(value, marker, rows, cd4Unit, vlUnit, censored) {
  problem <- rep(NA_character_, length(value))
  cd4 <- marker %in% "CD4" & !is.na(value)
  vl <- marker %in% "VL" & !is.na(value)
  if (cd4Unit == "cells/uL") {
    bad <- cd4 & value < 0
    problem[bad] <- sprintf("CD4 count %s cells/uL in row %s is negative", shown(value[bad]),
                            rows[bad])
    value[cd4 & !bad] <- sqrt(value[cd4 & !bad])
  } else {
    looksRaw <- cd4 & value > defaultRanges$CD4[2]
    problem[looksRaw] <- aboveScaleText("CD4", value[looksRaw], rows[looksRaw], defaultRanges$CD4)
  }
  if (vlUnit == "copies/mL") {
    bad <- vl & value <= 0
    problem[bad] <- sprintf(paste0("viral load %s copies/mL in row %s has no log10; a value ",
                                   "below a detection limit is written as \"<50\""),
                            shown(value[bad]), rows[bad])
    value[vl & !bad] <- log10(value[vl & !bad])
  } else {
    looksRaw <- vl & value > defaultRanges$VL[2]
    problem[looksRaw] <- aboveScaleText("VL", value[looksRaw], rows[looksRaw], defaultRanges$VL)
  }
  list(value = value, problem = problem)
}

# Ids must name a person: not NA, not empty.
checkIds <- function(x, what) {
  id <- as.character(x$id)
  bad <- is.na(id) | !nzchar(trimws(id))
  if (any(bad)) {
    first <- which(bad)[1]
    inputError("`", what, "` has ", if (is.na(id[first])) "a missing" else "an empty",
               " id in row ", rownames(x)[first],
               if (sum(bad) > 1) sprintf(" (%s)", plural(sum(bad), "row")))
  }
}

# Dates a surveillance extract cannot hold: before the epidemic was recorded
# (births before 1900) or after today, most often typing mistakes.
dateProblems <- function(dates, column, id, rows, of = "", tableRow = rows) {
  earliest <- as.Date(if (column == "birth") "1900-01-01" else "1980-01-01")
  today <- Sys.Date()
  bad <- !is.na(dates) & (dates < earliest | dates > today)
  problemTable(id[bad], rep_len(tableRow, length(dates))[bad], column, as.character(dates[bad]),
               sprintf("column \"%s\"%s has %s in row %s, outside %s to %s (today): a typing mistake?",
                       column, of, dates[bad], rows[bad], earliest, today))
}

# Replicates: the rows of one person, marker and date that hold different
# values, as a list of row positions (the clean rows only).
replicateRows <- function(id, marker, date, value, censored, clean) {
  at <- which(clean)
  key <- paste(id[at], marker[at], date[at], sep = "\r")
  several <- duplicated(key) | duplicated(key, fromLast = TRUE)
  if (!any(several)) return(list())
  groups <- split(at[several], key[several])
  differ <- vapply(groups, function(g) {
    any(value[g] != value[g[1]]) || any(censored[g] != censored[g[1]])
  }, NA)
  unname(groups[differ])
}

replicateProblems <- function(groups, rows, rawValue, id, marker, date) {
  both <- function(x) paste(x, collapse = " and ")
  bindProblems(lapply(groups, function(g) {
    problemTable(id[g[1]], rows[g[-1]], "value", rawValue[g[-1]], paste0(
      "rows ", both(rows[g]), " hold different ", marker[g[1]], " values on ", date[g[1]], ": ",
      both(rawValue[g]), "; replicates = \"mean\" averages them on the model's scale, ",
      "\"first\" keeps the first"))
  }))
}

# Each set of replicates as one row: the first, or the first holding the mean
# on the model's scale (of the values above a detection limit, when any); the
# table with the kept rows changed, and the positions of the rows to drop.
mergeReplicates <- function(out, groups, how) {
  if (length(groups) == 0) return(list(out = out, gone = integer()))
  first <- vapply(groups, `[`, 0L, 1L)
  if (how == "mean") {
    for (k in seq_along(groups)) {
      g <- groups[[k]]
      measured <- g[!out$censored[g]]
      out$value[g[1]] <- mean(out$value[if (length(measured)) measured else g])
      out$censored[g[1]] <- length(measured) == 0
      out$rawValue[g[1]] <- paste(out$rawValue[g], collapse = ", ")
    }
  }
  gone <- setdiff(unlist(groups), first)
  droppedMessage(sprintf(
    "prepareMeasurements: %s of one marker on one date (%s) %s", plural(length(groups),
    "set of replicates", "sets of replicates"), plural(length(unlist(groups)), "row"),
    if (how == "mean") "averaged on the model's scale, one row each" else
      sprintf("kept as the first row of each, %s dropped", plural(length(gone), "row"))))
  list(out = out, gone = gone)
}
