# Writes the README's pictures to man/figures from the installed package:
#   Rscript tools/figures.R LIB     (make figures)
lib <- commandArgs(trailingOnly = TRUE)[1]
if (!is.na(lib)) .libPaths(c(lib, .libPaths()))
library(tarnwick)
out <- "man/figures"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
figure <- function(name, draw, width = 720, height = 480) {
  file <- file.path(out, paste0("README-", name, ".png"))
  grDevices::png(file, width = width, height = height)
  on.exit(grDevices::dev.off())
  draw()
  cat("wrote", file, "\n")
}

# The bundled person, with its prior.
data(examplePerson)
figure("example-person", function() plotPosterior(examplePerson, prior = TRUE))
figure("example-measurements", function() plotMeasurements(examplePerson), height = 640)

# Three persons of the README's 12-person cohort on one axis of infection dates.
model <- exampleModel()
set.seed(20240611)
sim <- simulateCohort(model, 12)
cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
figure("cohort-persons", function() plotPosteriors(cohort[c("4", "7", "9")]))

# A model with a thousandth of the example's standard deviations: a posterior
# days wide, zoomed into and drawn at its height.
sharp <- model
sharp$reCov <- sharp$reCov / 1e6
sharp$residVar[] <- unlist(sharp$residVar) / 1e6
set.seed(7)
simSharp <- simulateCohort(sharp, 1, visits = 8L)
narrow <- buildCohort(simSharp$measurements, simSharp$persons, sharp, ranges = NULL)[[1]]
s <- summarisePosterior(narrow)
figure("narrow-person", function() {
  plotPosterior(narrow, main = sprintf("A 95%% credible interval %.0f days wide",
                                       365.25 * (s$ciUpper - s$ciLower)))
})

# The README's 300-person cohort.
set.seed(20261222)
sim <- simulateCohort(model, 300)
cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
est <- runCohort(cohort, progress = FALSE)
figure("cohort-intervals", function() plot(est, which = "intervals"), height = 640)
figure("cohort-infections", function() plot(est, which = "infections"))

# The same cohort as migrants, arrived up to 12 years before diagnosis: the
# group figures.
set.seed(20261222)
sim <- simulateCohort(model, 300, arrival = c(0, 12))
persons <- sim$persons
migrants <- addBands(runCohort(buildCohort(sim$measurements, persons, model, ranges = NULL),
                               progress = FALSE))
figure("groups-forest", function() plot(groupTable(migrants, by = "yearsSinceArrival")))
figure("cohort-delays", function() plot(delayDistribution(migrants, by = "region")))
figure("cohort-intervals-by-region", function() {
  plot(migrants, which = "intervals", by = "region")
}, height = 640)
figure("migrant-person", function() plotPosterior(attr(migrants, "persons")[[5]]))

# The README's quick start: P04 of the bundled extract, asked about infection
# before arrival.
data(exampleExtract)
extract <- suppressWarnings(suppressMessages(buildCohort(
  prepareMeasurements(exampleExtract$measurements, exampleExtract$persons,
                      cd4Unit = "cells/uL", vlUnit = "copies/mL"),
  exampleExtract$persons, exampleModel(), onError = "drop")))
figure("extract-person", function() plotPosterior(extract[["P04"]]))
