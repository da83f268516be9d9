# k-fold cross-validation by person on seroconverters: each held-out person's
# first measurement is taken as the diagnosis, and the time from infection to
# it is estimated with a model and a prior fitted on the other folds.

#' Cross-validate the estimated infection times on seroconverters
#'
#' Splits the persons at random into `k` folds. For each fold, fits the model
#' on the other folds with [fitModel()], with `prior`, or when it is `NULL`
#' with a prior fitted by [fitPrior()] on the other folds' times from
#' infection to their first measurement (all taken as diagnosed, with the age
#' and calendar time at the first measurement), as draws of the shift over
#' `[lower, upper]` (the times outside it, which the shift cannot take, are
#' left out of the prior's fit). Each held-out person's first
#' measurement is then treated as the diagnosis: the measurements within
#' `window` years after it (time since diagnosis = `time` minus its time) are
#' built with [buildCohort()] and summarised with [runCohort()], and the
#' posterior median and the central 50% and 95% credible intervals are
#' compared with the known time from infection to the first measurement.
#' The prior alone (normalised over the person's interval, that of
#' [buildCohort()]) gives the same summaries, so the gain from the markers
#' shows.
#'
#' The coverage bands are the central `band` probability ranges of the
#' binomial distribution of the number of intervals that hold the truth.
#' Use [set.seed()] for reproducible folds.
#'
#' @inheritParams fitModel
#' @param k number of folds, at least 2.
#' @param window years after the first measurement whose measurements are
#'   used for the estimate.
#' @param prior `NULL`, or the prior used in every fold (see [fitModel()]).
#' @param priorTerms the terms of the prior fitted in each fold when `prior`
#'   is `NULL`; by default the intercept, `Calendar`, `Age` and every dummy
#'   term.
#' @param lower,upper the range of the shift, as in [buildCohort()].
#' @param band probability of the coverage bands.
#' @param cores passed to [runCohort()].
#' @param ... further arguments of [buildCohort()] for the held-out persons,
#'   such as `ranges = NULL` for values simulated from a model, which leave
#'   the plausible ranges now and then, or `infectionAge`.
#' @param x a cross-validation result.
#' @param row.names,optional as for [as.data.frame()].
#' @return An object of class `"tarnwick_cv"`: a list with `persons` (one row
#'   per person: `id`, `fold`, `truth`, `measurements` used, `median`,
#'   `ciLower50`, `ciUpper50`, `ciLower95`, `ciUpper95`, the same for the
#'   prior alone with prefix `prior`, and `status`), `table` (per estimate,
#'   `"markers and prior"` and `"prior alone"`: mean and median absolute
#'   error of the median, coverage of the 50% and 95% intervals and their
#'   bands), `k`, `window` and `band`. `as.data.frame()` returns `persons`.
#' @examples
#' \donttest{
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 300)
#' crossValidate(sero$measurements, sero$persons, k = 3,
#'               levels = exampleModel()$levels, ranges = NULL)
#' }
#' @export
crossValidate <- function(measurements, persons, k = 5, window = 2, prior = NULL,
                          priorTerms = NULL, covariates = c("gender", "region", "trans"),
                          markers = NULL, levels = list(), lower = 0, upper = 15,
                          band = 0.999, cores = 1L, minPersons = 10, control = list(), ...) {
  covariates <- checkCovariates(covariates)
  sero <- seroconverterTable(measurements, persons, covariates, markers)
  n <- nrow(sero$persons)
  k <- checkNumber(k, "k", function(v) v >= 2 && v <= n && v == round(v),
                   "a whole number from 2 to the number of persons")
  window <- checkNumber(window, "window", function(v) v >= 0, "a non-negative number")
  band <- checkNumber(band, "band", function(v) v > 0 && v < 1, "a probability")
  interval <- checkInterval(lower, upper)
  if (!is.null(prior)) prior <- priorParts(prior)
  levels <- dataLevels(sero$persons, covariates, levels)
  if (!is.null(prior)) prior <- priorOnLevels(prior, levels)
  if (is.null(priorTerms)) {
    priorTerms <- c("(Intercept)", "Calendar", "Age", unlist(dummyTerms(levels), use.names = FALSE))
  }
  first <- firstMeasurements(sero)
  fold <- sample(rep_len(seq_len(k), n))
  meas <- sero$measurements
  rows <- lapply(seq_len(k), function(f) {
    train <- fold[sero$person] != f
    trainCov <- sero$persons[fold != f, , drop = FALSE]
    # the prior from the training persons whose times the shift can take
    fits <- fold != f & first$time >= interval[["lower"]] & first$time <= interval[["upper"]]
    foldPrior <- if (is.null(prior)) {
      fitPrior(first$time[fits], first[fits, , drop = FALSE], terms = priorTerms,
               lower = interval[["lower"]], upper = interval[["upper"]])
    } else prior
    model <- fitModel(meas[train, , drop = FALSE], trainCov, prior = foldPrior,
                      covariates = covariates, markers = sero$markers, levels = levels,
                      minPersons = minPersons, control = control)
    held <- which(fold == f)
    heldOut(model, sero, first, held, window, interval, cores, f, ...)
  })
  results <- do.call(rbind, rows)
  results <- results[order(match(results$id, sero$persons$id)), ]
  rownames(results) <- NULL
  structure(list(persons = results, table = cvTable(results, band), k = k, window = window,
                 band = band),
            class = "tarnwick_cv")
}

# Per person: time since infection, age and calendar time at the first measurement.
firstMeasurements <- function(sero) {
  meas <- sero$measurements
  at <- vapply(split(seq_len(nrow(meas)), sero$person), function(r) r[which.min(meas$time[r])], 0L)
  data.frame(sero$persons[sero$covariates], time = meas$time[at], age = meas$age[at],
             calendar = meas$calendar[at])
}

heldOut <- function(model, sero, first, held, window, interval, cores, f, ...) {
  meas <- sero$measurements
  since <- meas$time - first$time[sero$person]
  use <- sero$person %in% held & since <= window + 1e-9
  dx <- meas[use, , drop = FALSE]
  dx$time <- since[use]
  covs <- sero$persons[held, , drop = FALSE]
  built <- buildCohort(dx, covs, model, interval[["lower"]], interval[["upper"]], ...)
  run <- function(level) {
    withCallingHandlers(runCohort(built, cores = cores, progress = FALSE, level = level),
                        tarnwick_cohort_warning = function(w) invokeRestart("muffleWarning"))
  }
  r50 <- run(0.5)
  r95 <- run(0.95)
  # the prior alone over each person's interval, from the prior row built for them
  priorAlone <- t(vapply(built, function(p) {
    priorQuantiles(model, drop(p$priorDesign), p$interval[["lower"]], p$interval[["upper"]],
                   c(0.5, 0.25, 0.75, 0.025, 0.975))
  }, numeric(5)))
  data.frame(id = covs$id, fold = f, truth = first$time[held],
             measurements = as.vector(table(factor(sero$person[use], held))),
             median = r50$median, ciLower50 = r50$ciLower, ciUpper50 = r50$ciUpper,
             ciLower95 = r95$ciLower, ciUpper95 = r95$ciUpper,
             priorMedian = priorAlone[, 1], priorLower50 = priorAlone[, 2],
             priorUpper50 = priorAlone[, 3], priorLower95 = priorAlone[, 4],
             priorUpper95 = priorAlone[, 5], status = r95$status, stringsAsFactors = FALSE)
}

cvTable <- function(persons, band) {
  outside <- (1 - band) / 2
  figures <- function(median, l50, u50, l95, u95) {
    ok <- !is.na(median)
    n <- sum(ok)
    err <- abs(median - persons$truth)[ok]
    cover <- function(l, u) mean((l <= persons$truth & persons$truth <= u)[ok])
    bands <- function(p) stats::qbinom(c(outside, 1 - outside), n, p) / n
    data.frame(persons = n, meanAbsError = mean(err), medianAbsError = stats::median(err),
               coverage50 = cover(l50, u50), lowest50 = bands(0.5)[1], highest50 = bands(0.5)[2],
               coverage95 = cover(l95, u95), lowest95 = bands(0.95)[1],
               highest95 = bands(0.95)[2])
  }
  p <- persons
  out <- rbind(figures(p$median, p$ciLower50, p$ciUpper50, p$ciLower95, p$ciUpper95),
               figures(p$priorMedian, p$priorLower50, p$priorUpper50, p$priorLower95,
                   p$priorUpper95))
  rownames(out) <- c("markers and prior", "prior alone")
  out
}

#' @rdname crossValidate
#' @export
print.tarnwick_cv <- function(x, ...) {
  p <- x$persons
  cat(sprintf("%d-fold cross-validation on %d seroconverters: measurements within %s years of the first\n",
              x$k, nrow(p), format(x$window)))
  cat(sprintf("(%d summaries not ok; coverage bands of probability %s)\n",
              sum(p$status != "ok"), format(x$band)))
  tab <- x$table
  pct <- function(v) sprintf("%.1f%%", 100 * v)
  show <- data.frame(
    `mean abs error` = sprintf("%.2f", tab$meanAbsError),
    `median abs error` = sprintf("%.2f", tab$medianAbsError),
    `50% coverage` = pct(tab$coverage50),
    `50% band` = paste(pct(tab$lowest50), "-", pct(tab$highest50)),
    `95% coverage` = pct(tab$coverage95),
    `95% band` = paste(pct(tab$lowest95), "-", pct(tab$highest95)),
    row.names = rownames(tab), check.names = FALSE)
  print(show)
  cat("(errors of the posterior median in years)\n")
  invisible(x)
}

#' @rdname crossValidate
#' @export
as.data.frame.tarnwick_cv <- function(x, row.names = NULL, optional = FALSE, ...) {
  plainTable(x$persons, row.names)
}
