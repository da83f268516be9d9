# Conditions the package raises: each has a class of its own and no call, so
# that its message reads the same wherever it is raised.

classedCondition <- function(type, text, cls) {
  make <- switch(type, error = errorCondition, warning = warningCondition)
  make(text, class = cls, call = NULL)
}

inputError <- function(...) {
  stop(classedCondition("error", paste0(...), "tarnwick_input_error"))
}

integrationWarning <- function(status) {
  warning(classedCondition("warning", status, "tarnwick_integration_warning"))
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

quoteAll <- function(x) paste0("\"", x, "\"", collapse = ", ")
