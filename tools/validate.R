# Cross-validation of the estimated infection times: simulates seroconverters
# from the example model, fits the model and the prior on k - 1 folds, estimates
# each held-out person's time from infection to the first measurement from the
# measurements within two years of it, and prints the accuracy table.
#
# Usage: Rscript tools/validate.R LIB [PERSONS] [FOLDS] [SEED] [CORES]
# (CORES, default 1, run the held-out persons' summaries; the fits use one)
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
persons <- if (length(args) >= 2) as.integer(args[2]) else 2000L
folds <- if (length(args) >= 3) as.integer(args[3]) else 5L
seed <- if (length(args) >= 4) as.integer(args[4]) else 20240614L
cores <- if (length(args) >= 5) as.integer(args[5]) else 1L
library(tarnwick)

set.seed(seed)
truth <- exampleModel()
sero <- simulateSeroconverters(truth, persons)
seconds <- system.time(
  cv <- suppressMessages(crossValidate(sero$measurements, sero$persons, k = folds,
                                       levels = truth$levels, cores = cores, ranges = NULL))
)[["elapsed"]]
cat(sprintf("seed %d, %d cores, %.0f s\n", seed, cores, seconds))
print(cv)
