# Conditions the package raises: each has a class of its own and no call, so
# that its message reads the same wherever it is raised.

classedCondition <- function(type, text, cls, ...) {
  if (type == "message") {
    return(structure(class = c(cls, "message", "condition"),
                     list(message = text, call = NULL, ...)))
  }
  make <- switch(type, error = errorCondition, warning = warningCondition)
  make(text, ..., class = cls, call = NULL)
}

inputError <- function(...) {
  stop(classedCondition("error", paste0(...), "tarnwick_input_error"))
}

integrationWarning <- function(status) {
  warning(classedCondition("warning", status, "tarnwick_integration_warning"))
}

boundWarning <- function(status) {
  warning(classedCondition("warning", status, "tarnwick_bound_warning"))
}

integrationError <- function(status) {
  stop(classedCondition("error", paste("cannot normalise the posterior:", status),
                        "tarnwick_integration_error"))
}

cohortWarning <- function(trouble, n) {
  warning(classedCondition(
    "warning", sprintf("%d of %d persons did not complete cleanly; see column status", trouble, n),
    "tarnwick_cohort_warning"))
}

# What a model fit did with uneven data; a message, so that it can be muffled.
fitNote <- function(...) {
  message(classedCondition("message", paste0(..., "\n"), "tarnwick_fit_message"))
}

fitError <- function(...) {
  stop(classedCondition("error", paste0(...), "tarnwick_fit_error"))
}

# Faults of the input rows, all of them: an input error that carries the table
# of problems as its element `problems`.
problemsError <- function(text, problems) {
  stop(classedCondition("error", text, c("tarnwick_problems_error", "tarnwick_input_error"),
                        problems = problems))
}

problemsWarning <- function(text, problems) {
  warning(classedCondition("warning", text, "tarnwick_problems_warning", problems = problems))
}

duplicateWarning <- function(text) {
  warning(classedCondition("warning", text, "tarnwick_duplicate_warning"))
}

droppedMessage <- function(text) {
  message(classedCondition("message", paste0(text, "\n"), "tarnwick_dropped_message"))
}

scaleWarning <- function(text) {
  warning(classedCondition("warning", text, "tarnwick_scale_warning"))
}

censoredWarning <- function(text) {
  warning(classedCondition("warning", text, "tarnwick_censored_warning"))
}

# Shown values: each number on its own, without the padding format() gives a vector.
shown <- function(x) vapply(x, function(v) format(v, digits = 7), "")

quoteAll <- function(x) paste0("\"", x, "\"", collapse = ", ")
