# What leaving censored viral loads out of fitModel() costs. Seroconverters are
# simulated from the example model with viral loads 1.45 log10 lower (about
# 15% of them below 50 copies/mL), once as drawn and once with the values
# below log10(50) censored (the same draws); fitModel(engine = "nlme") is
# fitted on both (on the censored table it leaves those values out, with a
# warning). Prints what
# each model says of the viral loads (their mean and share below the limit,
# the random-effect and residual SDs) against the truth, then the coverage of
# the 50% and 95% credible intervals and the mean error of the posterior mean
# on a new cohort with censored viral loads (estimated as censored), with the
# true model and with each fitted model.
#
# Usage: Rscript tools/fit-censored.R LIB [SEROCONVERTERS] [PERSONS] [SEED]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
nSero <- if (length(args) >= 2) as.integer(args[2]) else 1000L
nPersons <- if (length(args) >= 3) as.integer(args[3]) else 1000L
seed <- if (length(args) >= 4) as.integer(args[4]) else 20240616L
suppressPackageStartupMessages(library(tarnwick))

truth <- tarnwick:::lowViralLoadModel()
limit <- log10(50)
cores <- max(1L, min(2L, parallel::detectCores() - 1L))

fit <- function(sero) {
  t <- system.time(f <- suppressMessages(withCallingHandlers(
    fitModel(sero$measurements, sero$persons, prior = truth, levels = truth$levels,
             engine = "nlme"),
    tarnwick_censored_warning = function(w) {
      cat("  ", conditionMessage(w), "\n", sep = "")
      invokeRestart("muffleWarning")
    })))
  cat(sprintf("  fitted in %.0f s\n", t[["elapsed"]]))
  f
}
set.seed(seed)
asDrawn <- simulateSeroconverters(truth, nSero)
set.seed(seed)
censored <- simulateSeroconverters(truth, nSero, detectionLimit = limit)
vl <- censored$measurements$marker == "VL"
cat(sprintf("%d seroconverters, %d viral loads, %.1f%% below 50 copies/mL\n", nSero, sum(vl),
            100 * mean(censored$measurements$censored[vl])))
cat("fit on the values as drawn\n")
full <- fit(asDrawn)
cat("fit on the censored table\n")
left <- fit(censored)

# What each model says of the viral loads: their mean and share below the
# limit in a cohort drawn from it (the same seed for all three), and the
# random-effect and residual SDs.
implied <- function(m) {
  set.seed(seed + 2L)
  d <- simulateSeroconverters(m, 2000)$measurements
  v <- d$value[d$marker == "VL"]
  c(mean = mean(v), below = mean(v < limit))
}
models <- list(truth = truth, "fit as drawn" = full, "fit without censored" = left)
cat("\nviral loads of each model          truth  fit as drawn  fit without censored\n")
shares <- vapply(models, implied, c(mean = 0, below = 0))
cat(sprintf("  mean (log10 copies/mL)        %8.3f  %12.3f  %20.3f\n", shares[1, 1], shares[1, 2],
            shares[1, 3]))
cat(sprintf("  share below 50 copies/mL      %8.3f  %12.3f  %20.3f\n", shares[2, 1], shares[2, 2],
            shares[2, 3]))
for (name in c("vlIntercept", "vlDTime", "vlLogDTime")) {
  sds <- vapply(models, function(m) sqrt(m$reCov[name, name]), 0)
  cat(sprintf("  SD of %-23s %8.3f  %12.3f  %20.3f\n", name, sds[1], sds[2], sds[3]))
}
sds <- vapply(models, function(m) sqrt(m$residVar[["vl"]]), 0)
cat(sprintf("  residual SD                   %8.3f  %12.3f  %20.3f\n", sds[1], sds[2], sds[3]))

# A new cohort with censored viral loads, estimated as censored with each model.
set.seed(seed + 1L)
sim <- simulateCohort(truth, nPersons, detectionLimit = limit)
hit <- tabulate(sim$measurements$id[sim$measurements$censored], nbins = nPersons) > 0
cat(sprintf("\n%d persons to estimate, %d with censored viral loads; relTol 1e-2, %d cores\n",
            nPersons, sum(hit), cores))
for (name in c("true model", "fit as drawn", "fit without censored")) {
  model <- switch(name, "true model" = truth, "fit as drawn" = full, left)
  cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
  runs <- lapply(c(0.5, 0.95), function(level) {
    suppressWarnings(runCohort(cohort, cores = cores, progress = FALSE, level = level,
                               relTol = 1e-2))
  })
  shift <- sim$persons$trueShift
  inside <- function(r, keep) mean((r$ciLower <= shift & shift <= r$ciUpper)[keep])
  error <- runs[[1]]$mean - shift
  for (keep in list(all = rep(TRUE, nPersons), censored = hit)) {
    cat(sprintf(paste0("  %-21s %4d persons: coverage 50%% %.3f, 95%% %.3f; mean error %+.3f ",
                       "years (se %.3f)\n"), name, sum(keep), inside(runs[[1]], keep),
                inside(runs[[2]], keep), mean(error[keep]),
                stats::sd(error[keep]) / sqrt(sum(keep))))
  }
}
lo <- stats::qbinom(0.0005, nPersons, c(0.5, 0.95)) / nPersons
hi <- stats::qbinom(0.0005, nPersons, c(0.5, 0.95), lower.tail = FALSE) / nPersons
cat(sprintf("99.9%% bands for %d persons: 50%% %.3f to %.3f, 95%% %.3f to %.3f\nseed %d\n",
            nPersons, lo[1], hi[1], lo[2], hi[2], seed))
