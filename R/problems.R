# Faults found in the input tables, one row per fault, reported together in
# one condition; with onError = "drop" the persons they concern are left out
# and the faults travel with the result.

# A table of faults: the person (id), the row (row name of the input table),
# the column and its value as text, and what is wrong.
# Every check of every person makes one, mostly empty: list2DF(), without
# data.frame()'s checks, which were most of buildCohort()'s time.
problemTable <- function(person = NA, row = NA, column = NA, value = NA, problem = character()) {
  n <- length(problem)
  text <- function(x) rep_len(as.character(x), n)
  list2DF(list(person = text(person), row = text(row), column = text(column),
               value = text(value), problem = as.character(problem)), nrow = n)
}

bindProblems <- function(tables) {
  tables <- Filter(function(t) nrow(t) > 0, tables)
  if (length(tables) == 0) return(problemTable())
  if (length(tables) == 1) {
    out <- tables[[1]]
  } else {
    out <- do.call(rbind, tables)
    rownames(out) <- NULL
  }
  out
}

problemLines <- function(problems) {
  paste0(ifelse(is.na(problems$person), "", paste0("person ", problems$person, ": ")),
         problems$problem)
}

plural <- function(n, one, many = paste0(one, "s")) paste(n, if (n == 1) one else many)

personCount <- function(problems) length(unique(stats::na.omit(problems$person)))

# Stops with every problem in one condition; one problem reads as its own
# line, more as a count and the first `shown` lines.
stopOnProblems <- function(problems, lines = 10L) {
  text <- problemLines(problems)
  n <- length(text)
  if (n == 0) return(invisible())
  if (n > 1) {
    persons <- personCount(problems)
    text <- paste0(plural(n, "problem"),
                   if (persons) paste0(" in ", plural(persons, "person")),
                   " (all of them in the element `problems` of this condition):\n",
                   paste0("  ", utils::head(text, lines), collapse = "\n"),
                   if (n > lines) sprintf("\n  ... and %d more", n - lines))
  }
  problemsError(text, problems)
}

# Sets the problems aside on `result` and, when there are any, warns with
# their count and what was left out (`left`, a phrase).
dropWithProblems <- function(result, problems, left) {
  if (nrow(problems)) {
    problemsWarning(sprintf(
      "%s left out for %s; the table of problems is attr(, \"problems\") of the result",
      left, plural(nrow(problems), "problem")), problems)
  }
  attr(result, "problems") <- problems
  result
}

checkOnError <- function(onError) {
  if (!is.character(onError) || length(onError) != 1 || !onError %in% c("stop", "drop")) {
    inputError("`onError` must be \"stop\" or \"drop\"")
  }
  onError
}
