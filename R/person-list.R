# Built persons: one person's class and the list that buildCohort() returns,
# with their printing, subsetting and length.

#' Built persons
#'
#' [buildPerson()] returns one built person, a list of class
#' `c("tarnwick_person", "list")` holding the fourteen model inputs, its
#' `interval` and what else the builder stores (see [buildPerson()] and
#' [tarnwick_person] for its methods); [buildCohort()] returns a
#' `"tarnwick_person_list"`, a list of built persons named by id with the
#' table of problems as attribute `"problems"`. The functions that take built
#' persons ([summarisePosterior()], [runCohort()], [plotPosterior()], ...)
#' take a plain list of the same elements too. A person list prints a short
#' description; `[` keeps its class (without its problems, which belong to the
#' whole) and `length()` counts its persons.
#'
#' @param x built persons.
#' @param i the persons to keep, as for a list.
#' @param ... ignored.
#' @return `print()` returns `x` invisibly; `[` a `"tarnwick_person_list"`;
#'   `length()` the number of persons.
#' @examples
#' data(examplePerson)
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 3)
#' cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
#' cohort
#' cohort[[1]]
#' length(cohort[2:3])
#' @name tarnwick_person_list
NULL

#' @rdname tarnwick_person_list
#' @export
print.tarnwick_person_list <- function(x, ...) {
  n <- length(x)
  ids <- names(x)
  cat(sprintf("%s%s\n", plural(n, "built person"),
              if (n) sprintf(": %s%s", paste(utils::head(ids, 6), collapse = ", "),
                             if (n > 6) ", ..." else "") else ""))
  problems <- attr(x, "problems")
  if (is.data.frame(problems) && nrow(problems)) {
    cat(sprintf("%s left out for %s: attr(, \"problems\")\n",
                plural(personCount(problems), "person"), plural(nrow(problems), "problem")))
  }
  invisible(x)
}

#' @rdname tarnwick_person_list
#' @export
`[.tarnwick_person_list` <- function(x, i) structure(unclass(x)[i], class = class(x))

#' @rdname tarnwick_person_list
#' @export
length.tarnwick_person_list <- function(x) length(unclass(x))
