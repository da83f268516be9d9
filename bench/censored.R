# Benchmark of censored viral loads: per-person summaries and per-evaluation log
# weights with 0 to 4 of a person's viral loads censored (at their observed
# values), against the same person with none censored.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))

benchDir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
for (f in c("plain-r.R", "persons.R")) source(file.path(benchDir, f))
line <- function(...) cat(sprintf(...), "\n", sep = "")

# Processor seconds (user + system) per call of f, the median of `rounds`
# batches of `times` calls.
cpu <- function(f, times, rounds = 3) {
  one <- function() {
    start <- proc.time()
    for (i in seq_len(times)) f()
    used <- proc.time() - start
    (used[[1]] + used[[2]]) / times
  }
  stats::median(replicate(rounds, one()))
}

censor <- function(p, k) {
  p$censored <- seq_along(p$vlData$DTime) %in% c(2, 4, 5, 6, 3)[seq_len(k)]
  p
}

data("examplePerson", package = "tarnwick", envir = environment())
persons <- list("bundled 16" = examplePerson,
                "synthetic 40" = synthetic_person(40, examplePerson, seed = 40))
ws <- seq(0, 12, length.out = 500)

line("Censored viral loads: processor time per person of summarisePosterior() and per")
line("evaluation of the log weight; ratio to the same person with none censored")
line("  %-13s %8s %3s %11s %7s %13s %7s %10s %8s", "person", "relTol", "k", "per person",
     "ratio", "per evaluation", "ratio", "relError", "target")
for (name in names(persons)) for (relTol in c(1e-8, 1e-3)) {
  base <- NULL
  for (k in 0:4) {
    p <- censor(persons[[name]], k)
    times <- if (k >= 3) 3 else 100
    s <- suppressWarnings(summarisePosterior(p, relTol = relTol))
    person <- cpu(function() suppressWarnings(summarisePosterior(p, relTol = relTol)), times)
    eval <- cpu(function() tarnwick:::logPostW(ws, p), if (k >= 3) 1 else 20) / length(ws)
    if (k == 0) base <- c(person, eval)
    met <- if (person / base[1] <= 5) "met" else "MISSED"
    target <- if (k == 3) paste("<= 5x", met) else ""
    line("  %-13s %8g %3d %9.2f ms %7.1f %11.1f us %7.1f %10.2g %8s", name, relTol, k,
         1e3 * person, person / base[1], 1e6 * eval, eval / base[2], s$relError, target)
  }
}
line("  (k = 3 and 4: mvtnorm's lattice rule, at least 752 integrand values per probability)")
