# The measurement and person tables of a cohort or a fit, checked as wholes:
# their columns, and the ids that join them.

# Columns of the person table that a cohort reads besides the model's
# covariates; the numeric ones and the dates.
cohortNumbers <- c("lower", "upper", "trueShift", "withinLower", "withinUpper")
cohortDates <- c("arrival", "diagnosis")

# Faults of the tables as a whole: these stop at once, whatever `onError`.
# `covariates` are the columns of the persons table the model reads.
checkCohortTables <- function(measurements, persons, covariates) {
  for (what in c("measurements", "persons")) {
    x <- get(what)
    if (!is.data.frame(x)) inputError("`", what, "` must be a data frame")
    if (!"id" %in% names(x)) inputError("`", what, "` lack column \"id\"")
    checkIds(x, what)
  }
  absent <- setdiff(measurementColumns, names(measurements))
  if (length(absent)) inputError("`measurements` lack column \"", absent[1], "\"")
  absent <- setdiff(covariates, names(persons))
  if (length(absent)) inputError("`persons` lack column \"", absent[1], "\"")
  stopOnProblems(bindProblems(lapply(measurementColumns[-1], function(column) {
    notNumericProblems(measurements[[column]], column, measurements$id, rownames(measurements))
  })))
  for (column in intersect(cohortNumbers, names(persons))) {
    if (!is.numeric(persons[[column]])) {
      inputError("column \"", column, "\" of `persons` is not numeric")
    }
  }
  for (column in intersect(cohortDates, names(persons))) {
    if (!inherits(persons[[column]], "Date")) {
      inputError("column \"", column, "\" of `persons` is not a Date; as.Date() makes one ",
                 "from text such as \"2014-06-30\"")
    }
  }
  checkQuestionColumns(names(persons))
}

# Ids held by two rows of the person table, and ids of measurements that
# have no row there: a list of two problem tables.
idProblems <- function(measurements, persons) {
  key <- as.character(persons$id)
  of <- as.character(measurements$id)
  twice <- unique(key[duplicated(key)])
  stray <- unique(of[!of %in% key])
  list(
    problemTable(twice, NA, "id", twice, vapply(twice, function(i) {
      paste0("rows ", paste(rownames(persons)[key == i], collapse = " and "),
             " of `persons` hold the same person")
    }, "")),
    problemTable(stray, NA, "id", stray, rep("no row in `persons`", length(stray))))
}
