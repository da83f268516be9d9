# Calibration of the posterior summaries on a cohort simulated from the model:
# interval coverage and mean error of the posterior mean against the truth.

#' Check that credible intervals have their nominal coverage
#'
#' Simulates `n` persons from `model` with [simulateCohort()], builds them with
#' `estimateWith` (the same model unless a wrong one is to be tried), runs
#' [runCohort()] once per level, and compares the estimates with the true
#' shifts. With the right model, the number of persons whose central credible
#' interval of probability `level` holds the true shift is binomial with
#' probability `level`, and the mean error of the posterior mean is zero: the
#' check passes when every coverage count lies inside the central `band`
#' probability range of that binomial distribution and the mean error lies
#' inside the matching normal band of its standard error.
#'
#' With a `detectionLimit` (passed to [simulateCohort()]), viral loads below it
#' are reported at the limit; `censoredAs = "censored"` estimates them as
#' censored (the probability of lying below the limit), `censoredAs =
#' "value"` substitutes the limit for them as if it had been measured, the
#' common practice whose bias this shows.
#'
#' @param model the `"tarnwick_model"` the cohort is drawn from.
#' @param n number of persons.
#' @param probs probabilities of the central credible intervals to check.
#' @param band probability of the acceptance bands.
#' @param estimateWith the model the persons are built and estimated with.
#' @param cores passed to [runCohort()].
#' @param relTol relative accuracy of the summaries.
#' @param censoredAs `"censored"` or `"value"`: how viral loads below a
#'   detection limit are estimated (see Details).
#' @param ... further arguments of [simulateCohort()], such as `lower`, `upper`
#'   or `detectionLimit`; ignored by the methods.
#' @param x a calibration result.
#' @param row.names,optional as for [as.data.frame()].
#' @return An object of class `"tarnwick_calibration"`: a list with
#'   `coverage` (a data frame with `level`, `covered`, `n`, `coverage`, the
#'   band `lowest` and `highest` coverage, and `ok`), `meanError`,
#'   `meanErrorSE`, `rmse`, `meanErrorOk`, `notOk` (the number of persons
#'   whose summary status was not `"ok"`), `passed`, `censoredShare` (of the
#'   viral loads below the detection limit), `censoredAs` and the per-person
#'   `estimates` with `trueShift` and `censored` (the number of the person's
#'   viral loads below the limit). `as.data.frame()` returns the `estimates`,
#'   one row per simulated person.
#' @examples
#' \donttest{
#' set.seed(1)
#' checkCalibration(exampleModel(), 40)
#' }
#' @export
checkCalibration <- function(model, n, probs = c(0.5, 0.95), band = 0.999,
                             estimateWith = model, cores = 1L, relTol = 1e-6,
                             censoredAs = c("censored", "value"), ...) {
  censoredAs <- match.arg(censoredAs)
  sim <- simulateCohort(model, n, ...)
  meas <- sim$measurements
  below <- if (is.null(meas$censored)) rep(FALSE, nrow(meas)) else meas$censored
  if (censoredAs == "value") meas$censored <- NULL
  cohort <- buildCohort(meas, sim$persons, estimateWith, ranges = NULL)
  truth <- sim$persons$trueShift
  # Trouble is counted in `notOk` below rather than warned about per run.
  runs <- lapply(probs, function(level) {
    withCallingHandlers(
      runCohort(cohort, cores = cores, progress = FALSE, level = level, relTol = relTol),
      tarnwick_cohort_warning = function(w) invokeRestart("muffleWarning"))
  })
  covered <- vapply(runs, function(r) sum(r$ciLower <= truth & truth <= r$ciUpper, na.rm = TRUE),
                    0L)
  outside <- (1 - band) / 2
  lowest <- stats::qbinom(outside, n, probs)
  highest <- stats::qbinom(outside, n, probs, lower.tail = FALSE)
  coverage <- data.frame(level = probs, covered = covered, n = n, coverage = covered / n,
                         lowest = lowest / n, highest = highest / n,
                         ok = covered >= lowest & covered <= highest)
  error <- runs[[1]]$mean - truth
  meanError <- mean(error)
  se <- stats::sd(error) / sqrt(n)
  meanErrorOk <- isTRUE(abs(meanError) <= stats::qnorm(outside, lower.tail = FALSE) * se)
  estimates <- data.frame(id = runs[[1]]$id, trueShift = truth,
                          censored = tabulate(meas$id[below], nbins = n), mean = runs[[1]]$mean)
  for (i in seq_along(probs)) {
    pct <- format(100 * probs[i])
    estimates[[paste0("ciLower", pct)]] <- runs[[i]]$ciLower
    estimates[[paste0("ciUpper", pct)]] <- runs[[i]]$ciUpper
  }
  notOk <- sum(Reduce(`|`, lapply(runs, function(r) r$status != "ok")))
  vl <- meas$marker == "VL"
  structure(list(coverage = coverage, meanError = meanError, meanErrorSE = se,
                 rmse = sqrt(mean(error^2)), meanErrorOk = meanErrorOk, notOk = notOk,
                 band = band, passed = all(coverage$ok) && meanErrorOk,
                 censoredShare = if (any(vl)) mean(below[vl]) else 0, censoredAs = censoredAs,
                 estimates = estimates),
            class = "tarnwick_calibration")
}

#' @rdname checkCalibration
#' @export
print.tarnwick_calibration <- function(x, ...) {
  cv <- x$coverage
  n <- cv$n[1]
  cat(sprintf("Calibration on %d simulated persons (bands of probability %s)\n", n,
              format(x$band)))
  if (isTRUE(x$censoredShare > 0)) {
    cat(sprintf("  %.1f%% of the viral loads below the detection limit, estimated %s\n",
                100 * x$censoredShare,
                if (x$censoredAs == "censored") "as censored" else "with the limit as their value"))
  }
  cat(sprintf("  %3s%% credible intervals cover %3d: %5.1f%%  (band %.1f%% to %.1f%%)  %s\n",
              format(100 * cv$level), cv$covered, 100 * cv$coverage, 100 * cv$lowest,
              100 * cv$highest, ifelse(cv$ok, "ok", "OUTSIDE")), sep = "")
  cat(sprintf("  mean error of the posterior mean %+.3f years (standard error %.3f)  %s\n",
              x$meanError, x$meanErrorSE, if (x$meanErrorOk) "ok" else "OUTSIDE"))
  cat(sprintf("  root mean square error %.3f years; %d of %d summaries not ok\n", x$rmse,
              x$notOk, n))
  cat(if (x$passed) "  calibration passed\n" else "  calibration FAILED\n")
  invisible(x)
}

#' @rdname checkCalibration
#' @export
as.data.frame.tarnwick_calibration <- function(x, row.names = NULL, optional = FALSE, ...) {
  plainTable(x$estimates, row.names)
}
