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
#' row in `persons`, two rows of one person there, a missing date, a birth
#' after the diagnosis, a measurement before the diagnosis, a value that is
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
#'   `"cells/uL"`.
#' @param vlUnit `"log10"` (the model's scale, log10 copies/mL) or
#'   `"copies/mL"`.
#' @param onError `"stop"` or `"drop"`, as for [buildCohort()].
#' @return A data frame: the rows of `measurements` that are kept, with
#'   `value` on the model's scale, the value as given in `rawValue` (text),
#'   and the columns `censored`, `time`, `age` and `calendar`; the table of
#'   problems (possibly empty) as attribute `"problems"`. Faults stop with an
#'   error of class `"tarnwick_problems_error"`, as for [buildCohort()].
#' @seealso [exampleExtract] for a small extract to try it on.
#' @examples
#' data(exampleExtract)
#' meas <- prepareMeasurements(exampleExtract$measurements, exampleExtract$persons,
#'                             cd4Unit = "cells/uL", vlUnit = "copies/mL")
#' head(meas)
#' meas[meas$censored, ]
#' @export
prepareMeasurements <- function(measurements, persons, cd4Unit = "sqrt", vlUnit = "log10",
                                onError = "stop") {
  cd4Unit <- checkUnit(cd4Unit, "cd4Unit", c("sqrt", "cells/uL"))
  vlUnit <- checkUnit(vlUnit, "vlUnit", c("log10", "copies/mL"))
  onError <- checkOnError(onError)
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
  diagnosis <- persons$diagnosis[at]
  early <- !is.na(dateValue) & !is.na(diagnosis) & dateValue < diagnosis
  add(early, "date", as.character(dateValue), sprintf(
    "row %s is dated %s, before the diagnosis on %s", rows, dateValue, diagnosis))
  parsed <- parseValues(measurements$value, rows)
  converted <- convertUnits(parsed$value, as.character(measurements$marker), rows, cd4Unit, vlUnit)
  rawValue <- as.character(measurements$value)
  add(!is.na(parsed$problem), "value", rawValue, parsed$problem)
  add(!is.na(converted$problem), "value", rawValue, converted$problem)

  out <- measurements
  out$value <- converted$value
  out$rawValue <- rawValue
  out$censored <- parsed$censored
  out$time <- yearsBetween(diagnosis, dateValue)
  out$age <- yearsBetween(persons$birth[at], dateValue)
  out$calendar <- yearsBetween(calendarOrigin, dateValue)
  problems <- bindProblems(found)
  if (onError == "stop") stopOnProblems(problems)
  if ("treatment" %in% names(persons)) {
    treatmentStart <- persons$treatment[at]
    treated <- !is.na(dateValue) & !is.na(treatmentStart) & dateValue >= treatmentStart
    if (any(treated)) {
      droppedMessage(sprintf("prepareMeasurements: %s on or after the start of treatment dropped",
                             plural(sum(treated), "measurement")))
    }
    out <- out[!treated, , drop = FALSE]
  }
  bad <- out$id %in% problems$person
  dropWithProblems(out[!bad, , drop = FALSE], problems,
                   sprintf("%s of %s", plural(sum(bad), "row"),
                           plural(personCount(problems), "person")))
}

checkUnit <- function(unit, what, choices) {
  if (!is.character(unit) || length(unit) != 1 || !unit %in% choices) {
    inputError("`", what, "` must be ", quoteAll(choices[1]), " (the model's scale) or ",
               quoteAll(choices[2]))
  }
  unit
}

checkTable <- function(x, what, columns, dates) {
  if (!is.data.frame(x)) inputError("`", what, "` must be a data frame")
  absent <- setdiff(columns, names(x))
  if (length(absent)) inputError("`", what, "` lack column \"", absent[1], "\"")
  if (anyNA(x$id)) {
    inputError("`", what, "` has a missing id in row ", rownames(x)[which(is.na(x$id))[1]])
  }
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

convertUnits <- function(value, marker, rows, cd4Unit, vlUnit) {
  problem <- rep(NA_character_, length(value))
  cd4 <- marker %in% "CD4" & !is.na(value)
  vl <- marker %in% "VL" & !is.na(value)
  if (cd4Unit == "cells/uL") {
    bad <- cd4 & value < 0
    problem[bad] <- sprintf("CD4 count %s cells/uL in row %s is negative", shown(value[bad]),
                            rows[bad])
    value[cd4 & !bad] <- sqrt(value[cd4 & !bad])
  }
  if (vlUnit == "copies/mL") {
    bad <- vl & value <= 0
    problem[bad] <- sprintf(paste0("viral load %s copies/mL in row %s has no log10; a value ",
                                   "below a detection limit is written as \"<50\""),
                            shown(value[bad]), rows[bad])
    value[vl & !bad] <- log10(value[vl & !bad])
  }
  list(value = value, problem = problem)
}
