# The result of a cohort run: its table of one row per person, with the
# persons, the run's settings and its draws kept for the summary and the plots.

# `settings` are the arguments the persons were summarised with.
cohortResult <- function(table, persons, rows, draws = 0L, engine = "fast", ...) {
  settings <- c(list(engine = engine), list(...))
  if (draws > 0 && !is.null(persons)) {
    persons <- lapply(persons, function(p) {
      if (is.list(p)) p$drawUniforms <- NULL
      p
    })
  }
  structure(table, class = c("tarnwick_cohort", "data.frame"), persons = persons,
            settings = settings, draws = drawTable(table$id, rows, draws))
}

#' Summaries, printing and the plain table of a cohort run
#'
#' [runCohort()] returns a data frame of class `"tarnwick_cohort"`, one row
#' per person, which keeps the persons, the settings of the run and the
#' draws. It prints as a short summary (persons, statuses, the median width
#' of the credible intervals) and its first rows; `summary()` gives the
#' figures of that summary, `plot()` its pictures (see
#' [plot.tarnwick_cohort()]) and `as.data.frame()` the plain table. Taking
#' rows or columns with `[` gives a plain data frame too.
#'
#' @param x,object a result of [runCohort()].
#' @param n the number of rows printed.
#' @param by `NULL`, or names of columns to group the persons by: `summary()`
#'   then returns the group table of [groupTable()], whose further arguments
#'   (`level`, `width`, `n`) go in `...`.
#' @param row.names,optional as for [as.data.frame()].
#' @param ... the indices of `[`; ignored by the other methods.
#' @return `summary()` returns an object of class
#'   `"summary.tarnwick_cohort"`: a list of `persons` (the number), `status`
#'   (the number of persons per status code present, in the order of the
#'   codes' levels, `"ok"` first), `example` (one status text per code),
#'   `level` (of the
#'   credible intervals), `width` and `median` (the quartiles of the
#'   credible intervals' widths and of the posterior medians over the
#'   persons with summaries), `relError` (the largest), `covered` (the
#'   number of persons whose known true shift lies in their credible
#'   interval, and the number with a known true shift; `NULL` when none is
#'   known), `engine` (the number of persons summarised by the `fast` engine
#'   and the `reference` way) and `draws` (per person, 0 without). `as.data.frame()` returns
#'   the table without class or attributes.
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 20)
#' est <- runCohort(buildCohort(sim$measurements, sim$persons, model, ranges = NULL),
#'                  progress = FALSE)
#' est
#' summary(est)
#' head(as.data.frame(est), 3)
#' @name tarnwick_cohort
NULL

#' @rdname tarnwick_cohort
#' @export
summary.tarnwick_cohort <- function(object, by = NULL, ...) {
  if (!is.null(by)) return(groupTable(object, by = by, ...))
  done <- is.finite(object$median) & is.finite(object$ciLower) & is.finite(object$ciUpper)
  quartiles <- function(v) {
    if (any(done)) stats::quantile(v[done], c(0, 0.25, 0.5, 0.75, 1), names = FALSE) else
      rep(NA_real_, 5)
  }
  status <- table(object$statusCode)
  status <- status[status > 0]
  truth <- cohortTruth(object)
  known <- done & is.finite(truth)
  covered <- if (any(known)) {
    c(covered = sum(object$ciLower[known] <= truth[known] & truth[known] <= object$ciUpper[known]),
      known = sum(known))
  }
  draws <- attr(object, "draws")
  structure(list(persons = nrow(object), status = c(status),
                 example = statusExamples(object, names(status)), level = cohortLevel(object),
                 width = stats::setNames(quartiles(object$ciUpper - object$ciLower), quartileNames),
                 median = stats::setNames(quartiles(object$median), quartileNames),
                 relError = if (any(done)) max(object$relError[done]) else NA_real_,
                 covered = covered,
                 engine = c(fast = sum(object$engine %in% "fast"),
                            reference = sum(object$engine %in% "reference")),
                 draws = if (is.null(draws) || !nrow(object)) 0L else nrow(draws) %/% nrow(object)),
            class = "summary.tarnwick_cohort")
}

quartileNames <- c("min", "lower quartile", "median", "upper quartile", "max")

# One status text per code, that of the code's first person.
statusExamples <- function(object, codes) {
  vapply(codes, function(code) object$status[match(code, object$statusCode)], "")
}

# The lines of the short summary that print() and print(summary()) share: the
# persons per status code with one example text each, cut to 60 characters in
# the short one.
summaryLines <- function(s, all = FALSE) {
  num <- function(v) format(signif(v, 3))
  ok <- if ("ok" %in% names(s$status)) s$status[["ok"]] else 0L
  trouble <- s$status[names(s$status) != "ok"]
  texts <- s$example[names(trouble)]
  if (!all) texts <- ifelse(nchar(texts) > 60, paste0(substr(texts, 1, 57), "..."), texts)
  c(sprintf("Posterior of the time shift w for %d person%s", s$persons,
            if (s$persons == 1) "" else "s"),
    sprintf("status: %d ok%s", ok, if (length(trouble)) sprintf(", %d not", sum(trouble)) else ""),
    if (length(trouble)) {
      sprintf("  %*d %s, e.g. \"%s\"", nchar(max(trouble)), trouble, names(trouble), texts)
    },
    if (s$persons) {
      sprintf("engine: %d fast, %d the reference way", s$engine[["fast"]], s$engine[["reference"]])
    },
    if (any(is.finite(s$width))) {
      c(sprintf("%s%% credible interval: median width %s years", format(100 * s$level),
                num(s$width[["median"]])),
        sprintf("posterior median: %s to %s years, median %s", num(s$median[["min"]]),
                num(s$median[["max"]]), num(s$median[["median"]])))
    },
    if (!is.null(s$covered)) {
      sprintf("true shift inside its credible interval: %d of %d (%.1f%%)", s$covered[[1]],
              s$covered[[2]], 100 * s$covered[[1]] / s$covered[[2]])
    },
    if (s$draws > 0) sprintf("draws: %d per person, in long form by cohortDraws()", s$draws))
}

#' @rdname tarnwick_cohort
#' @export
print.summary.tarnwick_cohort <- function(x, ...) {
  cat(summaryLines(x, all = TRUE), sep = "\n")
  if (any(is.finite(x$width))) {
    cat("\nquartiles over the persons (years):\n")
    print(rbind(`credible interval width` = x$width, `posterior median` = x$median),
          digits = 3)
    cat(sprintf("largest relative error: %s\n", format(signif(x$relError, 2))))
  }
  invisible(x)
}

#' @rdname tarnwick_cohort
#' @export
print.tarnwick_cohort <- function(x, n = 6L, ...) {
  cat(summaryLines(summary(x)), sep = "\n")
  if (nrow(x)) {
    cat("\n")
    shown <- as.data.frame(x)[seq_len(min(n, nrow(x))),
                              c("id", "mean", "median", "ciLower", "ciUpper", "status")]
    long <- nchar(shown$status) > 30
    shown$status[long] <- paste0(substr(shown$status[long], 1, 27), "...")
    print(shown, digits = 3, row.names = FALSE)
    if (nrow(x) > n) {
      cat(sprintf("... %d more rows; as.data.frame() gives the whole table\n", nrow(x) - n))
    }
  }
  invisible(x)
}

#' @rdname tarnwick_cohort
#' @export
as.data.frame.tarnwick_cohort <- function(x, row.names = NULL, optional = FALSE, ...) {
  plainTable(x, row.names)
}

#' @rdname tarnwick_cohort
#' @export
`[.tarnwick_cohort` <- function(x, ...) as.data.frame(x)[...]
