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
#' the time since diagnosis, the age and the calendar time (years since
#' 2000), all in years of 365.25 days from the dates, and the value on the
#' model's scale.
#'
#' Values: with `cd4Unit = "cells/uL"` CD4 counts are replaced by their square
#' root, with `vlUnit = "copies/mL"` viral loads by their log10; the defaults
#' take the values as already on the model's scale. A value may be given as
#' text: a number, or `"<50"` for a measurement below a detection limit,
#' which becomes the limit on the model's scale (`log10(50)` for copies/mL)
#' with `censored = TRUE`. The builders accept the `censored` column but do
#' not yet accept a `TRUE` in it: the model's likelihood does not cover such
#' values yet, so leave those rows out before building (they are counted in
#' the problems otherwise).
#'
#' With a `treatment` column in `persons` (the date treatment started), only
#' the measurements before that date are kept (the model describes the
#' markers without treatment); a message counts the rows dropped.
#'
#' Every fault of the rows (an id without a person, a missing date, a value
#' that is neither a number nor `"<limit"`, a count that has no square root
#' or logarithm) is reported at once, as [buildCohort()] does; with
#' `onError = "drop"` the persons with faults are left out. The input tables
#' are not modified; the rows keep their row names, so that the builders'
#' messages name the rows of `measurements`.
#'
#' @param measurements a data frame with one row per measurement: `id`,
#'   `marker` (`"VL"` or `"CD4"`), `date` (a `Date`) and `value` (numeric, or
#'   text such as `"350"` and `"<50"`); other columns are kept.
#' @param persons a data frame with one row per person: `id`, `diagnosis` and
#'   `birth` (`Date`s), and optionally `treatment` (a `Date`, `NA` for none).
#'   Other columns (covariates, an arrival date) are ignored, so the same
#'   table can serve as the covariates of [buildCohort()].
#' @param cd4Unit `"sqrt"` (the model's scale, square root of cells/uL) or
#'   `"cells/uL"`.
#' @param vlUnit `"log10"` (the model's scale, log10 copies/mL) or
#'   `"copies/mL"`.
#' @param onError `"stop"` or `"drop"`, as for [buildCohort()].
#' @return A data frame: the rows of `measurements` that are kept, with
#'   `value` on the model's scale and the columns `censored`, `time`, `age`
#'   and `calendar` added; the table of problems (possibly empty) as attribute
#'   `"problems"`. Faults stop with an error of class
#'   `"tarnwick_problems_error"`, as for [buildCohort()].
#' @examples
#' path <- system.file("extdata", "extract.csv", package = "tarnwick")
#' raw <- read.csv(path, stringsAsFactors = FALSE)
#' persons <- read.csv(system.file("extdata", "persons.csv", package = "tarnwick"))
#' for (d in c("diagnosis", "birth", "arrival")) persons[[d]] <- as.Date(persons[[d]])
#' raw$date <- as.Date(raw$date)
#' meas <- prepareMeasurements(raw, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL")
#' head(meas)
#' @export
prepareMeasurements <- function(measurements, persons, cd4Unit = "sqrt", vlUnit = "log10",
                                onError = "stop") {
  cd4Unit <- checkUnit(cd4Unit, "cd4Unit", c("sqrt", "cells/uL"))
  vlUnit <- checkUnit(vlUnit, "vlUnit", c("log10", "copies/mL"))
  onError <- checkOnError(onError)
  checkTable(measurements, "measurements", c("id", "marker", "date", "value"), "date")
  checkTable(persons, "persons", c("id", "diagnosis", "birth"),
             intersect(c("diagnosis", "birth", "treatment"), names(persons)))
  rows <- rownames(measurements)
  id <- measurements$id
  found <- list()
  add <- function(bad, column, value, text) {
    if (any(bad)) found[[length(found) + 1L]] <<- problemTable(id[bad], rows[bad], column,
                                                                value[bad], text)
  }
  twice <- unique(persons$id[duplicated(persons$id)])
  found <- c(found, list(problemTable(twice, NA, "id", twice,
                                      rep("more than one row in `persons`", length(twice)))))
  at <- match(id, persons$id)
  add(is.na(at), "id", id, "no row in `persons`")
  for (column in c("diagnosis", "birth")) {
    bad <- !is.na(at) & is.na(persons[[column]][at])
    add(bad & !duplicated(id), column, rep(NA, length(id)),
        sprintf("column \"%s\" of `persons` is NA", column))
  }
  date <- measurements$date
  add(is.na(date), "date", date, sprintf("column \"date\" is NA in row %s", rows[is.na(date)]))

  parsed <- parseValues(measurements$value, rows)
  add(!is.na(parsed$problem), "value", measurements$value, stats::na.omit(parsed$problem))
  marker <- as.character(measurements$marker)
  value <- parsed$value
  converted <- convertUnits(value, marker, rows, cd4Unit, vlUnit)
  add(!is.na(converted$problem), "value", measurements$value, stats::na.omit(converted$problem))

  out <- measurements
  out$value <- converted$value
  out$censored <- parsed$censored
  out$time <- yearsBetween(persons$diagnosis[at], date)
  out$age <- yearsBetween(persons$birth[at], date)
  out$calendar <- yearsBetween(calendarOrigin, date)

  if ("treatment" %in% names(persons)) {
    treated <- !is.na(date) & !is.na(at) & !is.na(persons$treatment[at]) &
      date >= persons$treatment[at]
    if (any(treated)) {
      message(sprintf("prepareMeasurements: %d %s on or after the start of treatment dropped",
                      sum(treated), if (sum(treated) == 1) "measurement" else "measurements"))
    }
    out <- out[!treated, , drop = FALSE]
  }
  problems <- bindProblems(found)
  if (onError == "stop") stopOnProblems(problems)
  dropWithProblems(out[!out$id %in% problems$person, , drop = FALSE], problems,
                   "the rows of their persons are")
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
  if (anyNA(x$id)) inputError("`", what, "` has a missing id")
  for (column in dates) {
    if (!inherits(x[[column]], "Date")) {
      inputError("column \"", column, "\" of `", what, "` is not a Date; as.Date() makes one ",
                 "from text such as \"2014-06-30\"")
    }
  }
}

# Numbers, or "<limit" for a value below a detection limit.
parseValues <- function(value, rows) {
  n <- length(value)
  if (is.numeric(value)) {
    bad <- is.na(value)
    return(list(value = as.numeric(value), censored = rep(FALSE, n),
                problem = ifelse(bad, sprintf("column \"value\" is NA in row %s", rows), NA)))
  }
  if (!is.character(value)) value <- as.character(value)
  text <- trimws(value)
  censored <- grepl("^<", text)
  number <- suppressWarnings(as.numeric(sub("^<\\s*", "", text)))
  bad <- is.na(number)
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
    problem[bad] <- sprintf("CD4 count %s cells/uL in row %s is negative", format(value[bad]),
                            rows[bad])
    value[cd4 & !bad] <- sqrt(value[cd4 & !bad])
  }
  if (vlUnit == "copies/mL") {
    bad <- vl & value <= 0
    problem[bad] <- sprintf(paste0("viral load %s copies/mL in row %s has no log10; a value ",
                                   "below a detection limit is written as \"<50\""),
                            format(value[bad]), rows[bad])
    value[vl & !bad] <- log10(value[vl & !bad])
  }
  list(value = value, problem = problem)
}
