# Calibration check: simulates a cohort from the example model, estimates every
# true shift, and fails unless the 50% and 95% credible intervals cover it at
# their nominal rates within a 99.9% binomial band (and the mean error of the
# posterior mean is within its band).
#
# Usage: Rscript tools/calibrate.R LIB [PERSONS] [SEED]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
persons <- if (length(args) >= 2) as.integer(args[2]) else 400L
seed <- if (length(args) >= 3) as.integer(args[3]) else 20240611L
library(tarnwick)

set.seed(seed)
cores <- max(1L, min(8L, parallel::detectCores() - 1L))
result <- checkCalibration(exampleModel(), persons, cores = cores)
cat(sprintf("seed %d, %d cores\n", seed, cores))
print(result)
quit(save = "no", status = if (result$passed) 0 else 1)
