# Methods of one built person: what it holds, its posterior summaries, its
# pictures and its quantiles.

#' A built person
#'
#' A person built by [buildPerson()] or [buildCohort()] prints what it
#' holds (its measurements, interval, dates and question); `summary()` gives
#' its posterior summaries ([summarisePosterior()]), `plot()` its posterior
#' ([plotPosterior()]) or its measurements against the model
#' ([plotMeasurements()]), and `quantile()` the posterior quantiles of the
#' shift, or as infection dates.
#'
#' @param x,object a built person (class `"tarnwick_person"`).
#' @param which `"posterior"` or `"measurements"`.
#' @param probs the probabilities of the quantiles.
#' @param dates `TRUE` for the infection dates at the quantiles of `w` (the
#'   diagnosis less `w` years of 365.25 days, to the day): the date at the
#'   `p` quantile of `w` is the `1 - p` quantile of the infection date.
#' @param engine `"fast"` or `"reference"` (see [summarisePosterior()]).
#' @param ... further arguments to [summarisePosterior()], [plotPosterior()]
#'   or [plotMeasurements()]; ignored by `print()`.
#' @return `print()` returns `x` invisibly; `summary()` what
#'   [summarisePosterior()] returns; `plot()` what the plot function drew;
#'   `quantile()` a named vector of shifts, or of `Date`s.
#' @examples
#' data(examplePerson)
#' p <- structure(examplePerson, class = c("tarnwick_person", "list"))
#' p
#' quantile(p)
#' summary(p)$prob
#' @name tarnwick_person
NULL

#' @rdname tarnwick_person
#' @export
print.tarnwick_person <- function(x, ...) {
  nV <- nrow(x$vlData)
  below <- sum(censoredFlags(x))
  dx <- diagnosisDate(x)
  cat(sprintf("Person %s: %s (%s) and %s\n", if (length(x$id) == 1L) x$id else "",
              plural(nV, "viral load"), sprintf("%d below the detection limit", below),
              plural(nrow(x$cd4Data), "CD4 count")))
  cat(sprintf("shift w from %s to %s years%s\n", format(x$interval[["lower"]]),
              format(x$interval[["upper"]]),
              if (!is.null(dx)) sprintf(", diagnosed %s", format(dx)) else ""))
  if (!is.null(x$covariates)) {
    cat("covariates:", paste(names(x$covariates), unlist(x$covariates), sep = " = ",
                             collapse = ", "), "\n")
  }
  if (!is.null(x$within)) {
    cat(sprintf("question: w from %s to %s years%s\n", format(signif(x$within[1], 4)),
                format(signif(x$within[2], 4)),
                if (inherits(x$arrival, "Date")) sprintf(" (infected before arrival on %s)",
                                                         format(x$arrival)) else ""))
  }
  invisible(x)
}

#' @rdname tarnwick_person
#' @export
summary.tarnwick_person <- function(object, ...) summarisePosterior(object, ...)

#' @rdname tarnwick_person
#' @export
plot.tarnwick_person <- function(x, which = c("posterior", "measurements"), ...) {
  which <- match.arg(which)
  if (which == "posterior") plotPosterior(x, ...) else plotMeasurements(x, ...)
}

#' @rdname tarnwick_person
#' @export
quantile.tarnwick_person <- function(x, probs = c(0.025, 0.5, 0.975), dates = FALSE,
                                     engine = c("fast", "reference"), ...) {
  engine <- match.arg(engine, engines)
  checkFlag(dates, "dates")
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    inputError("`probs` must be probabilities between 0 and 1")
  }
  dx <- if (dates) diagnosisDate(x)
  if (dates && is.null(dx)) inputError("`dates = TRUE` needs the person's date of diagnosis")
  w <- posteriorRequest(x, x$interval[["lower"]], x$interval[["upper"]], 1e-8,
                        engine)$ask(probs, normalised = TRUE)$quantiles
  names(w) <- paste0(100 * probs, "%")
  if (!dates) return(w)
  stats::setNames(dx - round(w * yearDays), names(w))
}
