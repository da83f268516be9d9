# The worked example: posterior summaries of the bundled person, then of a
# simulated cohort of 300 persons with known true shifts.
#
# Run with the package installed:  Rscript inst/scripts/run-example.R
# The density plot of the bundled person goes to the screen in an interactive
# session, else to the PNG file named by TARNWICK_EXAMPLE_PLOT when it is set.
library(tarnwick)
data("examplePerson", package = "tarnwick")
p <- examplePerson

cat(sprintf("Bundled person: %d viral-load and %d CD4 measurements, simulated with w = %g\n\n",
            nrow(p$vlData), nrow(p$cd4Data), p$trueShift))
s <- summarisePosterior(p, within = c(0, 2))
print(s)
cat("\nQuartiles and 2.5%/97.5% quantiles of w:\n")
print(round(posteriorQuantiles(p, c(0.025, 0.25, 0.5, 0.75, 0.975)), 4))

# One library call over the whole interval stops after its first 15-point rule.
inputs <- p[c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape", "beta", "reCov",
              "cd4Spec", "cd4Data", "vlSpec", "vlData", "reSpec", "reData", "residCov")]
one <- do.call(IntegratePostW, c(list(s$lower, s$upper), inputs))
cat(sprintf(paste0("\nOne IntegratePostW call over [%g, %g]: %.6g, error estimate %.2g ",
                   "(%.2g of the value)\nPiecewise over %d pieces:           %.6g, ",
                   "error estimate %.2g of the value\n"),
            s$lower, s$upper, one$value, one$errorEstimate, one$errorEstimate / one$value,
            nrow(s$pieces), s$normConst, s$relError))

plotFile <- Sys.getenv("TARNWICK_EXAMPLE_PLOT")
if (interactive() || nzchar(plotFile)) {
  if (!interactive()) grDevices::png(plotFile, width = 720, height = 480)
  # shaded 95% interval, median, prior, the simulated truth and infection dates
  plotPosterior(p, prior = TRUE, main = "examplePerson: time from infection to diagnosis")
  if (!interactive()) {
    invisible(grDevices::dev.off())
    cat(sprintf("\nDensity plot written to %s\n", plotFile))
  }
}

# A cohort of 300 persons simulated from the example model.
set.seed(20261222)
model <- exampleModel()
sim <- simulateCohort(model, 300)
cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
cores <- min(4L, parallel::detectCores())
elapsed <- system.time(est <- runCohort(cohort, cores = cores, progress = FALSE))[["elapsed"]]
est$trueShift <- sim$persons$trueShift
est$measurements <- as.vector(table(factor(sim$measurements$id, levels = names(cohort))))

cat(sprintf("\nCohort of %d simulated persons (%d to %d measurements each), %d cores: %.1f s\n",
            nrow(est), min(est$measurements), max(est$measurements), cores, elapsed))
cat("First persons:\n")
print(head(est[c("id", "measurements", "trueShift", "mean", "median", "ciLower", "ciUpper",
                 "relError", "status")]), digits = 3, row.names = FALSE)
ok <- est$status == "ok"
covered <- est$ciLower <= est$trueShift & est$trueShift <= est$ciUpper
cat(sprintf(paste0("\nstatus ok: %d of %d; largest relative error %.2g\n",
                   "true shift inside its 95%% credible interval: %.1f%%\n",
                   "posterior median minus true shift: mean %.2f, median absolute %.2f years\n",
                   "width of the 95%% credible interval: median %.2f years\n"),
            sum(ok), nrow(est), max(est$relError[ok]), 100 * mean(covered[ok]),
            mean(est$median[ok] - est$trueShift[ok]),
            stats::median(abs(est$median[ok] - est$trueShift[ok])),
            stats::median(est$ciUpper[ok] - est$ciLower[ok])))
