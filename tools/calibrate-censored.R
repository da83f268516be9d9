# Coverage with viral loads below the detection limit: a cohort simulated from
# the example model with viral loads 1.45 log10 lower (about 15% of them below
# 50 copies/mL, reported at log10(50) = 1.7), estimated twice: with the
# censored values in the likelihood, and with the limit substituted as a
# measured value. Prints, for each, the coverage of the 50% and 95% credible
# intervals against their 99.9% binomial bands, and the mean error (bias) of
# the posterior mean overall and among the persons with censored values.
# Fails unless the censored estimates pass.
#
# Usage: Rscript tools/calibrate-censored.R LIB [PERSONS] [SEED]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
persons <- if (length(args) >= 2) as.integer(args[2]) else 2000L
seed <- if (length(args) >= 3) as.integer(args[3]) else 20240615L
suppressPackageStartupMessages(library(tarnwick))

model <- tarnwick:::lowViralLoadModel()
cores <- max(1L, min(2L, parallel::detectCores() - 1L))

# Mean error of the posterior mean with its standard error, and the coverage
# of both intervals, over the persons `keep`.
figures <- function(e, keep) {
  err <- e$mean[keep] - e$trueShift[keep]
  inside <- function(level) {
    mean(e[[paste0("ciLower", level)]][keep] <= e$trueShift[keep] &
           e$trueShift[keep] <= e[[paste0("ciUpper", level)]][keep])
  }
  sprintf(paste0("%4d persons: mean error %+.3f years (standard error %.3f), coverage 50%% %.3f, ",
                 "95%% %.3f"), sum(keep), mean(err), stats::sd(err) / sqrt(sum(keep)), inside(50), inside(95))
}

results <- list()
for (as in c("censored", "value")) {
  set.seed(seed)  # the same cohort both times
  elapsed <- system.time(
    r <- checkCalibration(model, persons, cores = cores, relTol = 1e-2, censoredAs = as,
                          detectionLimit = log10(50)))[["elapsed"]]
  cat(sprintf("\n== censored viral loads estimated %s (%.0f s on %d cores)\n",
              if (as == "censored") "as censored" else "with the limit as their value",
              elapsed, cores))
  print(r)
  e <- r$estimates
  hit <- e$censored > 0
  cat("  persons with censored viral loads:    ", figures(e, hit), "\n")
  cat("  persons without censored viral loads: ", figures(e, !hit), "\n")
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
quit(save = "no", status = if (results$censored$passed) 0 else 1)
