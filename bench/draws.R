# Benchmark of the draws: samplePosterior() for 100 to 10,000 draws of a wide
# and a narrow posterior, and a 300-person cohort run with 0, 20 and 100 draws
# per person. Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))
line <- function(...) cat(sprintf(...), "\n", sep = "")
seconds <- function(f, rounds = 3) {
  stats::median(vapply(seq_len(rounds), function(i) system.time(f())[["elapsed"]], 0))
}

data("examplePerson", package = "tarnwick", envir = environment())
model <- exampleModel()
# a model with a thousandth of the standard deviations: a posterior days wide
sharp <- model
sharp$reCov <- sharp$reCov / 1e6
sharp$residVar[] <- unlist(sharp$residVar) / 1e6
set.seed(7)
sim <- simulateCohort(sharp, 1)
narrow <- buildCohort(sim$measurements, sim$persons, sharp, ranges = NULL)[[1]]

line("samplePosterior(), median seconds of 3 runs")
line("%-34s %10s %10s %14s", "person", "draws", "seconds", "us per draw")
for (case in list(list("bundled (95%% interval 9 years)", examplePerson),
                  list("narrow (95%% interval 6 days)", narrow))) {
  for (n in c(100, 1000, 10000)) {
    t <- seconds(function() samplePosterior(case[[2]], n))
    line(paste0("%-34s %10d %10.3f %14.1f"), sprintf(case[[1]]), n, t, 1e6 * t / n)
  }
}

set.seed(20261222)
sim <- simulateCohort(model, 300)
cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
line("runCohort() of 300 simulated persons, one core, median seconds of 3 runs")
for (k in c(0, 20, 100)) {
  line("  draws = %-4d %8.3f s", k, seconds(function() runCohort(cohort, progress = FALSE, draws = k)))
}
