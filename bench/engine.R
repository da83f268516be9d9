# Benchmark of the engine: per-person summaries against engine = "reference",
# a 20,000-person simulated cohort through runCohort(cores = 2), a person of
# 618 measurements, and memory against the number of evaluations.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))

benchDir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
for (f in c("plain-r.R", "persons.R")) source(file.path(benchDir, f))
line <- function(...) cat(sprintf(...), "\n", sep = "")

# Seconds per person of summarisePosterior() with each engine: processor time
# (user + system) of the whole set, which other load on the machine does not
# inflate; the two engines alternate round by round, and the median round counts.
per_person <- function(persons, rounds = 3, repeats = 1) {
  cpu <- function(engine, times) {
    start <- proc.time()
    for (i in seq_len(times)) for (p in persons) {
      summarisePosterior(p, within = c(0, 2), engine = engine)
    }
    used <- proc.time() - start
    (used[[1]] + used[[2]]) / (times * length(persons))
  }
  t <- replicate(rounds, c(fast = cpu("fast", repeats * 20), reference = cpu("reference", repeats)))
  apply(t, 1, stats::median)
}

data("examplePerson", package = "tarnwick", envir = environment())
set.seed(1)
model <- exampleModel()
sim <- simulateCohort(model, 30)
small <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
counts <- vapply(small, function(p) length(p$y), 0)

line("Engine per person, processor seconds (engine vs engine = \"reference\", side by side, median of 3 rounds)")
line("%-28s %12s %12s %8s %8s", "persons", "fast", "reference", "ratio", "target")
rows <- list(
  list(sprintf("simulated, %d-%d measurements", min(counts), max(counts)), small, 40),
  list("synthetic 40", list(synthetic_person(40, examplePerson, seed = 40)), 100),
  list("synthetic 100", list(synthetic_person(100, examplePerson, seed = 100)), 150)
)
for (r in rows) {
  t <- per_person(r[[2]], repeats = if (length(r[[2]]) > 1) 1 else 5)
  line("%-28s %12.6f %12.6f %8.1f %8s", r[[1]], t[["fast"]], t[["reference"]],
       t[["reference"]] / t[["fast"]], paste0(">= ", r[[3]], "x"))
}

p618 <- synthetic_person(618, examplePerson, seed = 618)
t618 <- system.time(for (i in 1:5) summarisePosterior(p618))[["elapsed"]] / 5
line("%-28s %12.6f %12s %8s %8s", "synthetic 618 (fast)", t618, "", "", "report")

sim <- simulateCohort(model, 20000, visits = 8L)
cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
n <- vapply(cohort, function(p) length(p$y), 0)
elapsed <- system.time(out <- runCohort(cohort, cores = 2, progress = FALSE))[["elapsed"]]
line("%-28s %12.2f s %10s %8s %8s", sprintf("cohort 20000 (%d-%d meas.)", min(n), max(n)),
     elapsed, "", "", "< 15 s")
line("  statuses ok: %d of %d; largest relError %.2g", sum(out$status == "ok"), nrow(out),
     max(out$relError, na.rm = TRUE))

# Memory: the resident set after many persons, with few and with many
# evaluations per person (relTol 1e-4 against 1e-13); it does not grow.
rss <- function() {
  s <- grep("^VmRSS", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) / 1024
}
line("Memory per person against the number of evaluations (resident set, MB)")
for (tol in c(1e-4, 1e-13)) {
  s <- summarisePosterior(cohort[[1]], relTol = tol)
  invisible(gc())
  before <- rss()
  for (i in 1:3) for (p in cohort[1:500]) summarisePosterior(p, relTol = tol)
  invisible(gc())
  line("  relTol %-6g %5d pieces: resident set %.1f MB before, %.1f MB after 1500 persons (target: no growth)",
       tol, nrow(s$pieces), before, rss())
}
