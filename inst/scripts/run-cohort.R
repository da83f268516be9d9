# From measurements to estimates in three calls, on a cohort simulated from
# the example model: build the persons, run the cohort, look at the results.
#
# Run with the package installed:  Rscript inst/scripts/run-cohort.R
# The posterior plot of the first person goes to the screen in an interactive
# session, else to the PNG file named by TARNWICK_PLOT (default: a file in the
# session's temporary folder).
library(tarnwick)

model <- exampleModel()
set.seed(20240611)
sim <- simulateCohort(model, 12)
cat("Simulated measurements (first rows):\n")
print(head(sim$measurements, 4), digits = 4, row.names = FALSE)
cat("\n")

cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)  # 1. build the persons
estimates <- runCohort(cohort, progress = FALSE)                # 2. run the cohort
                                                                # 3. look at the estimates
shown <- cbind(estimates[c("id", "mean", "median", "ciLower", "ciUpper", "status")],
               trueShift = sim$persons$trueShift)
cat("Posterior of the time from infection to diagnosis (years), with the simulated truth:\n")
print(shown, digits = 3, row.names = FALSE)

# The person with the most measurements, whose posterior is the most informed.
person <- cohort[[which.max(lengths(lapply(cohort, `[[`, "y")))]]
plotFile <- Sys.getenv("TARNWICK_PLOT", file.path(tempdir(), "tarnwick-person.png"))
if (!interactive()) grDevices::png(plotFile, width = 720, height = 480)
plotPosterior(person, main = sprintf("Person %s: %d measurements", person$id, length(person$y)))
if (!interactive()) {
  invisible(grDevices::dev.off())
  cat(sprintf("\nPosterior of person %s (dashed: true shift) written to %s\n", person$id,
              plotFile))
}
