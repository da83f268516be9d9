# Small helpers that the files of several jobs use.

`%||%` <- function(a, b) if (is.null(a)) b else a

# A data frame without class or attributes of its own, rows numbered unless named.
plainTable <- function(x, row.names = NULL) {
  attributes(x) <- list(names = names(x), class = "data.frame",
                        row.names = if (is.null(row.names)) .set_row_names(nrow(x)) else row.names)
  x
}
