# Faults found in the input tables, one row per fault, reported together in
# one condition; with onError = "drop" the persons they concern are left out
# and the faults travel with the result.

# A table of faults: the person (id), the row (row name of the input table),
# the column and its value as text, and what is wrong.
problemTable <- function(person = NA, row = NA, column = NA, value = NA, problem = character()) {
  n <- length(problem)
  text <- function(x) rep_len(as.character(x), n)
  data.frame(person = text(person), row = text(row), column = text(column), value = text(value),
             problem = problem, stringsAsFactors = FALSE)
}

bindProblems <- function(tables) {
  out <- do.call(rbind, c(list(problemTable()), tables))
  rownames(out) <- NULL
  out
}

problemLines <- function(problems) {
  paste0(ifelse(is.na(problems$person), "", paste0("person ", problems$person, ": ")),
         problems$problem)
}

# Stops with every problem in one condition of class "tarnwick_problems_error"
# (an input error) that carries the table as its element `problems`; one
# problem reads as its own line.
stopOnProblems <- function(problems, shown = 10L) {
  lines <- problemLines(problems)
  n <- length(lines)
  if (n == 0) return(invisible())
  text <- if (n == 1) lines else {
    persons <- length(unique(stats::na.omit(problems$person)))
    paste0(n, " problems in ", persons, if (persons == 1) " person" else " persons",
           " (the table of all of them is the element `problems` of this condition):\n",
           paste0("  ", utils::head(lines, shown), collapse = "\n"),
           if (n > shown) sprintf("\n  ... and %d more", n - shown))
  }
  stop(errorCondition(text, class = c("tarnwick_problems_error", "tarnwick_input_error"),
                      call = NULL, problems = problems))
}

# Sets the problems aside on `result` and warns with their count.
dropWithProblems <- function(result, problems, what) {
  if (nrow(problems)) {
    persons <- length(unique(stats::na.omit(problems$person)))
    warning(classedCondition("warning", sprintf(
      "%d %s in %d %s: %s left out; the table is attr(, \"problems\") of the result",
      nrow(problems), if (nrow(problems) == 1) "problem" else "problems", persons,
      if (persons == 1) "person" else "persons", what), "tarnwick_problems_warning"))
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
