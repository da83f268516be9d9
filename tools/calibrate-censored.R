# Coverage with viral loads below the detection limit: a cohort simulated from
# the example model with viral loads 1.45 log10 lower (about 15% of them below
# 50 copies/mL, reported at log10(50) = 1.7), estimated twice: with the
# censored values in the likelihood, and with the limit substituted as a
# measured value, at the summaries' default relTol 1e-8. Prints, for each,
# the coverage of the 50% and 95% credible intervals against their 99.9%
# binomial bands, the persons whose status is not ok, and the mean error
# (bias) of the posterior mean overall, among the persons with censored
# values and among those with three or more (with the bands for their number). Fails unless the censored
# estimates pass, every person is ok and the subgroup with three or more is
# within its bands.
#
# The shifts are drawn from the prior on [0, 40] and summarised on the same
# interval: on [0, 15] a posterior that truly piles against 15 is flagged as
# such (rightly), while on [0, 40] the prior leaves less than 1e-5 of its mass
# above 38 for any covariates, so a person ends piled only by a fault.
#
# Usage: Rscript tools/calibrate-censored.R LIB [PERSONS] [SEED]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
persons <- if (length(args) >= 2) as.integer(args[2]) else 2000L
seed <- if (length(args) >= 3) as.integer(args[3]) else 20240615L
suppressPackageStartupMessages(library(tarnwick))

model <- tarnwick:::lowViralLoadModel()
shifts <- c(lower = 0, upper = 40)
cores <- max(1L, min(2L, parallel::detectCores() - 1L))

# Mean error of the posterior mean with its standard error, and the coverage
# of both intervals with their 99.9% binomial bands, over the persons `keep`;
# attribute "inside": both coverages within their bands.
figures <- function(e, keep) {
  err <- e$mean[keep] - e$trueShift[keep]
  n <- sum(keep)
  inside <- TRUE
  coverage <- vapply(c(50, 95), function(level) {
    hits <- sum(e[[paste0("ciLower", level)]][keep] <= e$trueShift[keep] &
                  e$trueShift[keep] <= e[[paste0("ciUpper", level)]][keep])
    band <- stats::qbinom(c(0.0005, 0.9995), n, level / 100)
    inside <<- inside && hits >= band[1] && hits <= band[2]
    sprintf("%d%% %.3f [%.3f, %.3f]", level, hits / n, band[1] / n, band[2] / n)
  }, "")
  structure(sprintf("%4d persons: mean error %+.3f years (standard error %.3f), coverage %s",
                    n, mean(err), stats::sd(err) / sqrt(n), paste(coverage, collapse = ", ")),
            inside = inside)
}

results <- list()
for (as in c("censored", "value")) {
  set.seed(seed)  # the same cohort both times
  elapsed <- system.time(
    r <- checkCalibration(model, persons, cores = cores, relTol = 1e-8, censoredAs = as,
                          detectionLimit = log10(50), lower = shifts[["lower"]],
                          upper = shifts[["upper"]]))[["elapsed"]]
  cat(sprintf("\n== censored viral loads estimated %s (%.0f s on %d cores)\n",
              if (as == "censored") "as censored" else "with the limit as their value",
              elapsed, cores))
  print(r)
  e <- r$estimates
  hit <- e$censored > 0
  three <- figures(e, e$censored >= 3)
  cat("  persons with censored viral loads:    ", figures(e, hit), "\n")
  cat("  with three or more:                   ", three, "\n")
  cat("  persons without censored viral loads: ", figures(e, !hit), "\n")
  cat(sprintf("  persons whose status is not ok: %d\n", r$notOk))
  r$threeInside <- attr(three, "inside")
  results[[as]] <- r
}
# The substitution's bias on the same persons: the paired difference of the
# posterior means.
hit <- results$censored$estimates$censored > 0
shift <- results$value$estimates$mean[hit] - results$censored$estimates$mean[hit]
cat(sprintf(paste0("\nlimit substituted minus censored, posterior mean, %d persons with censored ",
                   "viral loads: %+.3f years (standard error %.3f)\n"),
            sum(hit), mean(shift), stats::sd(shift) / sqrt(sum(hit))))
cat(sprintf("seed %d\n", seed))
ok <- with(results$censored, passed && notOk == 0 && threeInside)
quit(save = "no", status = if (ok) 0 else 1)
