# Benchmark: fitModel() on simulated seroconverters from the example model, one
# core, for each count given on the command line (default 1000 and 2000).
# Run from the package root with the package installed: make bench-fit
suppressPackageStartupMessages(library(tarnwick))
counts <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(counts)) counts <- c(1000L, 2000L)
truth <- exampleModel()
for (n in counts) {
  set.seed(n)
  sero <- simulateSeroconverters(truth, n)
  seconds <- system.time(
    fit <- suppressMessages(fitModel(sero$measurements, sero$covariates, prior = truth,
                                     levels = truth$levels)))[["elapsed"]]
  s <- summary(fit)
  est <- rbind(s$cd4, s$vl)
  z <- ((est$estimate - c(truth$cd4Coef, truth$vlCoef)) / est$se)[!est$fixed]
  cat(sprintf(paste0("%5d seroconverters, %5d rows: fitModel %6.1f s; fixed-effect z-scores ",
                     "mean %+.2f, SD %.2f, largest |z| %.2f; residual SDs %.3f (CD4), %.3f (VL)\n"),
              n, nrow(sero$measurements), seconds, mean(z), stats::sd(z), max(abs(z)),
              sqrt(fit$residVar[["cd4"]]), sqrt(fit$residVar[["vl"]])))
}
