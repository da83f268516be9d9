# Figures per group of a cohort run: the share infected within each person's
# question with the exact distribution of the count, the quartiles of the
# delay from infection to diagnosis, and the infections per calendar year.

#' Group figures of a cohort run
#'
#' `groupTable()` (also `summary(x, by = )`) gives one row per group of the
#' persons of a [runCohort()] result: the persons, those with summaries and
#' those asked a question (an `arrival` date or `withinLower`/`withinUpper`,
#' see [buildCohort()], or a `within` of the run); the expected number of
#' them whose shift lies in the range asked (infected before arrival) and
#' that share, each with an interval; the quartiles of the time from
#' infection to diagnosis with intervals; and, in attribute `years`, the
#' expected infections per calendar year with intervals.
#'
#' The intervals carry the uncertainty of every person's posterior. The
#' persons' posteriors are independent of one another (each depends on that
#' person's measurements only, given the model), so the number of persons
#' of a group infected within their range is a sum of independent Bernoulli
#' variables with the persons' probabilities `prob`: its distribution is
#' the Poisson-binomial one, computed exactly, and the interval of the count
#' is its equal-tailed interval (at least `level`, the count being whole),
#' divided by the persons asked for the share. The infections of a
#' calendar year are such a sum too, of the persons' probabilities of an
#' infection in that year (see [cohortInfections()]). The quartiles are
#' those of the mixture of the persons' posteriors, the distribution of the
#' delay of a person drawn at random from the group (see
#' [delayDistribution()]); their intervals are those of the quartiles of the
#' group's own delays, from `n` draws of one shift per person from each
#' posterior (R's generator: [set.seed()] makes them reproducible).
#'
#' `addBands()` adds group columns: columns of a `persons` table matched by
#' `id`, and the bands of the years from arrival to diagnosis
#' (`yearsSinceArrival`) and of the age at arrival (`ageAtArrival`), from
#' the persons' `arrival` and `diagnosis` dates and the age at diagnosis in
#' their records.
#'
#' @param x a result of [runCohort()] (for `addBands()` too).
#' @param by `NULL` for the whole cohort, or names of columns of `x` (such
#'   as `"region"`, `"gender"`, or columns added by `addBands()`).
#' @param level the probability of the intervals.
#' @param width the width of the bins of calendar time, in years.
#' @param n the number of draws per person behind the quartiles' intervals.
#' @return `groupTable()`: a data frame of class `"tarnwick_groups"` with the
#'   `by` columns, `persons`, `summarised`, `asked`, `expected`,
#'   `countLower`, `countUpper` (the interval of the count), `share`,
#'   `shareLower`, `shareUpper` (`NA` for a group with no one asked), and
#'   `delayQ1`, `delayMedian`, `delayQ3` each with `Lower` and `Upper`
#'   (years); attributes `years` (a data frame of the `by` columns, `from`,
#'   `to`, `expected`, `lower` and `upper` per group and bin, persons with a
#'   date of diagnosis), `level`, `by` and `question` (what the share is
#'   of). It has `print()`, `plot()` (a forest plot, see
#'   [plot.tarnwick_groups()]) and `as.data.frame()` methods. `addBands()`:
#'   `x` with the new columns.
#' @examples
#' set.seed(1)
#' model <- exampleModel()
#' sim <- simulateCohort(model, 60)
#' persons <- sim$persons
#' persons$diagnosis <- as.Date("2015-01-01")
#' persons$arrival <- persons$diagnosis - round(365.25 * runif(60, 0, 10))
#' est <- runCohort(buildCohort(sim$measurements, persons, model, ranges = NULL),
#'                  progress = FALSE)
#' groupTable(est, by = "region")
#' summary(addBands(est), by = "yearsSinceArrival")
#' @export
groupTable <- function(x, by = NULL, level = 0.95, width = 1, n = 1000L) {
  checkCohort(x)
  level <- checkedLevel(level)
  checkWholeNumber(n, "n", 1L)
  groups <- cohortGroups(x, by)
  curves <- cohortCurves(x)
  done <- !vapply(curves, is.null, NA)
  asked <- done & is.finite(x$prob)
  tails <- c((1 - level) / 2, (1 + level) / 2)
  draws <- delayDraws(curves, n)
  quartiles <- c(0.25, 0.5, 0.75)
  rows <- lapply(groups$rows, function(r) {
    p <- x$prob[r[asked[r]]]
    count <- if (length(p)) countQuantiles(p, tails) else c(NA_real_, NA_real_)
    mine <- r[done[r]]
    qs <- if (length(mine)) mixtureQuantiles(curves[mine], quartiles) else rep(NA_real_, 3)
    drawn <- if (length(mine)) {
      realised <- apply(draws[match(mine, which(done)), , drop = FALSE], 2, stats::quantile,
                        quartiles, names = FALSE)
      apply(matrix(realised, nrow = 3), 1, stats::quantile, tails, names = FALSE)
    } else {
      matrix(NA_real_, 2, 3)
    }
    share <- if (length(p)) c(sum(p), count) / length(p) else rep(NA_real_, 3)
    data.frame(persons = length(r), summarised = length(mine), asked = length(p),
               expected = sum(p), countLower = count[1], countUpper = count[2],
               share = share[1], shareLower = share[2], shareUpper = share[3],
               delayQ1 = qs[1], delayQ1Lower = drawn[1, 1], delayQ1Upper = drawn[2, 1],
               delayMedian = qs[2], delayMedianLower = drawn[1, 2],
               delayMedianUpper = drawn[2, 2],
               delayQ3 = qs[3], delayQ3Lower = drawn[1, 3], delayQ3Upper = drawn[2, 3])
  })
  out <- cbind(groups$keys, do.call(rbind, rows))
  rownames(out) <- NULL
  structure(out, class = c("tarnwick_groups", "data.frame"),
            years = groupYears(x, groups, curves, width, tails), level = level, by = by,
            question = cohortQuestion(x))
}

# n draws of the shift from each person's curve (rows: the persons with
# curves), by its inverse distribution function.
delayDraws <- function(curves, n) {
  have <- Filter(Negate(is.null), curves)
  if (!length(have)) return(matrix(NA_real_, 0, n))
  u <- matrix(stats::runif(length(have) * n), ncol = n)
  t(vapply(seq_along(have), function(i) {
    stats::approx(have[[i]]$cdf, have[[i]]$w, u[i, ], ties = "ordered")$y
  }, numeric(n)))
}

# The expected infections per calendar year of each group with the
# intervals of the counts; NULL when no person has a date of diagnosis.
groupYears <- function(x, groups, curves, width, tails) {
  dx <- cohortDiagnoses(x)
  if (all(is.na(dx) | vapply(curves, is.null, NA))) return(NULL)
  bins <- infectionBins(x, curves, dx, width)
  out <- lapply(seq_along(groups$rows), function(g) {
    mine <- which(bins$counted %in% groups$rows[[g]])
    p <- bins$probs[mine, , drop = FALSE]
    limits <- vapply(seq_len(ncol(p)), function(j) countQuantiles(p[, j], tails), c(0, 0))
    cbind(groups$keys[rep(g, ncol(p)), , drop = FALSE],
          data.frame(from = bins$from, to = bins$to, expected = colSums(p), lower = limits[1, ],
                     upper = limits[2, ]))
  })
  out <- do.call(rbind, out)
  rownames(out) <- NULL
  out
}

# What the share of the table is of, in words.
cohortQuestion <- function(x) {
  if (!is.null(x$arrival)) return("infected before arrival")
  ends <- unique(stats::na.omit(data.frame(x$withinLower, x$withinUpper)))
  if (nrow(ends) == 1L) sprintf("with w from %s to %s years", ends[1, 1], ends[1, 2]) else
    "with w in the range asked"
}

#' @rdname groupTable
#' @param persons `NULL`, or a table of the persons with an `id` column whose
#'   other columns are added to `x` (matched by `id`; `NA` for a person not
#'   in it).
#' @param years,ages the edges of the bands of years from arrival to
#'   diagnosis and of age at arrival (the last may be `Inf`); each band
#'   holds its lower edge.
#' @export
addBands <- function(x, persons = NULL, years = c(0, 2, 5, 10, Inf),
                     ages = c(0, 25, 35, 50, Inf)) {
  checkCohort(x)
  for (b in c("years", "ages")) {
    e <- get(b)
    if (!is.numeric(e) || length(e) < 2 || anyNA(e) || is.unsorted(e, strictly = TRUE)) {
      inputError("`", b, "` must be increasing band edges, at least two")
    }
  }
  if (!is.null(persons)) {
    if (!is.data.frame(persons) || !"id" %in% names(persons)) {
      inputError("`persons` must be NULL or a data frame with column \"id\"")
    }
    at <- match(as.character(x$id), as.character(persons$id))
    for (v in setdiff(names(persons), names(x))) x[[v]] <- persons[[v]][at]
  }
  if (!is.null(x$arrival) && !is.null(x$diagnosis)) {
    since <- yearsBetween(x$arrival, x$diagnosis)
    ageDx <- vapply(eachPerson(x, function(p) {
      r <- p$cd4Data
      if (is.null(r) || !nrow(r)) r <- p$vlData
      if (is.null(r) || !nrow(r)) NA_real_ else r$Age[1] - r$DTime[1]
    }), function(a) if (is.null(a)) NA_real_ else a, 0)
    x$yearsSinceArrival <- bands(since, years)
    x$ageAtArrival <- bands(ageDx - since, ages)
  }
  x
}

# Bands "a-b" (holding a, not b) and "a+" for an open end.
bands <- function(v, edges) {
  n <- length(edges)
  bandLabels <- ifelse(is.infinite(edges[-1]), paste0(edges[-n], "+"),
                   paste0(edges[-n], "-", edges[-1]))
  cut(v, edges, labels = bandLabels, right = FALSE)
}

#' @rdname groupTable
#' @param object a group table.
#' @param ... ignored.
#' @export
summary.tarnwick_groups <- function(object, ...) object

#' @rdname groupTable
#' @param digits the significant digits printed.
#' @export
print.tarnwick_groups <- function(x, digits = 3, ...) {
  # the delays to the hundredth of a year, the expected numbers to `digits`
  level <- format(100 * attr(x, "level"))
  cat(sprintf("Share %s, with %s%% intervals of the exact count distribution;\n",
              attr(x, "question"), level))
  cat(sprintf("delay from infection to diagnosis (years): mixture quartiles, %s%% intervals\n",
              level))
  num <- function(v) trimws(formatC(v, digits = digits, format = "fg"))
  with3 <- function(m, l, u) ifelse(is.na(m), "-", sprintf("%.2f (%.2f-%.2f)", m, l, u))
  shown <- data.frame(x[setdiff(names(x), groupColumns)], persons = x$persons, asked = x$asked,
                      expected = num(x$expected),
                      share = ifelse(is.na(x$share), "-", sprintf(
                        "%.1f%% (%.1f-%.1f)", 100 * x$share, 100 * x$shareLower,
                        100 * x$shareUpper)),
                      `median delay` = with3(x$delayMedian, x$delayMedianLower,
                                             x$delayMedianUpper),
                      quartiles = ifelse(is.na(x$delayQ1), "-", sprintf(
                        "%.2f-%.2f", x$delayQ1, x$delayQ3)),
                      check.names = FALSE, stringsAsFactors = FALSE)
  print(shown, row.names = FALSE, right = FALSE)
  if (!is.null(attr(x, "years"))) {
    cat("expected infections per calendar year: attr(, \"years\")\n")
  }
  invisible(x)
}

groupColumns <- c("persons", "summarised", "asked", "expected", "countLower", "countUpper",
                  "share", "shareLower", "shareUpper", "delayQ1", "delayQ1Lower",
                  "delayQ1Upper", "delayMedian", "delayMedianLower", "delayMedianUpper",
                  "delayQ3", "delayQ3Lower", "delayQ3Upper")

#' @rdname groupTable
#' @param row.names,optional as for [as.data.frame()].
#' @export
as.data.frame.tarnwick_groups <- function(x, row.names = NULL, optional = FALSE, ...) {
  plainTable(x, row.names)
}
