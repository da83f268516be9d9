# A data frame of equal-length, named columns, as data.frame() makes it but
# without its checks and name handling: buildCohort() makes several per
# person, and data.frame() was most of its time.
plainFrame <- function(...) {
  columns <- list(...)
  n <- if (length(columns)) length(columns[[1]]) else 0L
  structure(columns, class = "data.frame", row.names = .set_row_names(n))
}
