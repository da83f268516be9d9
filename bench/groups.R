# Benchmark of the group figures: groupTable(), delayDistribution() and
# cohortInfections() of 300 and 2,000 simulated migrants, by region.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))
line <- function(...) cat(sprintf(...), "\n", sep = "")
seconds <- function(f, rounds = 3) {
  stats::median(vapply(seq_len(rounds), function(i) system.time(f())[["elapsed"]], 0))
}

model <- exampleModel()
line("group figures by region, median seconds of 3 runs")
line("%-8s %14s %14s %14s %14s", "persons", "runCohort", "groupTable", "delays", "infections")
for (n in c(300, 2000)) {
  set.seed(20261225)
  sim <- simulateCohort(model, n, arrival = c(0, 12))
  cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
  est <- suppressWarnings(runCohort(cohort, progress = FALSE))
  line("%-8d %14.2f %14.2f %14.2f %14.2f", n,
       seconds(function() suppressWarnings(runCohort(cohort, progress = FALSE))),
       seconds(function() groupTable(est, by = "region")),
       seconds(function() delayDistribution(est, by = "region")),
       seconds(function() cohortInfections(est)))
}
