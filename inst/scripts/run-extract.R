# From a surveillance extract to the probability that each migrant was
# infected before arrival: the bundled extract (dates, cells/uL, copies/mL,
# a "<50", a repeated row and one bad person) through prepareMeasurements(),
# buildCohort() and runCohort().
#
# Run with the package installed:  Rscript inst/scripts/run-extract.R
library(tarnwick)
data("exampleExtract", package = "tarnwick")
raw <- exampleExtract$measurements      # id, marker, date, value (text)
persons <- exampleExtract$persons       # id, covariates, birth, diagnosis, arrival, treatment
model <- exampleModel()

cat(sprintf("Extract: %d measurements of %d persons; the first rows:\n", nrow(raw),
            nrow(persons)))
print(head(raw, 4))
cat("\n")

# Calls whose messages and warnings are shown as they come, then the run goes on.
shout <- function(expr) {
  withCallingHandlers(expr,
                      message = function(m) {
                        cat("message:", conditionMessage(m))
                        invokeRestart("muffleMessage")
                      },
                      warning = function(w) {
                        cat("warning:", conditionMessage(w), "\n")
                        invokeRestart("muffleWarning")
                      })
}
meas <- shout(prepareMeasurements(raw, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL",
                                  onError = "drop"))
cat(sprintf("%d value below a detection limit, in the likelihood as censored\n",
            sum(meas$censored)))
cohort <- shout(buildCohort(meas, persons, model, onError = "drop"))
problems <- attr(cohort, "problems")
cat(sprintf("left out: person %s, row %s: %s\n", problems$person, problems$row, problems$problem),
    sep = "")

est <- runCohort(cohort, progress = FALSE)
cat("\nProbability of infection before arrival, and the estimated infection date",
    "(median, 95% credible interval):\n")
print(est[c("id", "arrival", "prob", "infectionDate", "infectionLower", "infectionUpper",
            "status")], digits = 3, row.names = FALSE)
