# Benchmark of censored viral loads: per-person summaries and per-evaluation log
# weights with 0 to 10 of a person's viral loads censored (at their observed
# values), against the same person with none censored, at 16 and at 40
# measurements. Targets: at most 5x with 3 to 10 censored; 0 to 2 about as
# fast as none.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))

benchDir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
for (f in c("plain-r.R", "persons.R")) source(file.path(benchDir, f))
line <- function(...) cat(sprintf(...), "\n", sep = "")

# Processor seconds (user + system) per call of f: the median of `rounds`
# batches, each of as many calls as take about `batch` seconds (the clock
# counts in steps of about a millisecond).
cpu <- function(f, batch = 0.25, rounds = 3) {
  run <- function(times) {
    start <- proc.time()
    for (i in seq_len(times)) f()
    used <- proc.time() - start
    used[[1]] + used[[2]]
  }
  times <- max(1, ceiling(batch / max(run(1), 1e-4)))
  stats::median(replicate(rounds, run(times) / times))
}

censored <- list(c(2, 4, 5, 6, 3, 1), c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20))
censor <- function(p, k, rows) {
  p$censored <- seq_along(p$vlData$DTime) %in% rows[seq_len(k)]
  p
}

data("examplePerson", package = "tarnwick", envir = environment())
persons <- list("bundled 16" = examplePerson,
                "synthetic 40" = synthetic_person(40, examplePerson, seed = 40))
ws <- seq(0, 12, length.out = 500)

line("Censored viral loads: processor time per person of summarisePosterior() (default")
line("relTol) and per evaluation of the log weight; ratio to the same person with none censored")
line("  %-13s %3s %11s %7s %13s %7s %10s %14s", "person", "k", "per person", "ratio",
     "per evaluation", "ratio", "relError", "target")
for (i in seq_along(persons)) {
  base <- NULL
  ks <- if (i == 1) c(0, 1, 2, 3, 4, 6) else c(0, 1, 2, 3, 5, 10)
  for (k in ks) {
    p <- censor(persons[[i]], k, censored[[i]])
    s <- summarisePosterior(p)
    person <- cpu(function() summarisePosterior(p))
    at <- if (k >= 3) ws[seq(1, length(ws), by = 10)] else ws
    eval <- cpu(function() tarnwick:::logPostW(at, p)) / length(at)
    if (k == 0) base <- c(person, eval)
    ratio <- person / base[1]
    target <- if (k == 0) "" else if (k <= 2) "about 1x" else "<= 5x"
    if (k >= 3) target <- paste(target, if (ratio <= 5) "met" else "MISSED")
    line("  %-13s %3d %9.2f ms %7.1f %11.1f us %7.1f %10.2g %14s", names(persons)[i], k,
         1e3 * person, ratio, 1e6 * eval, eval / base[2], s$relError, target)
  }
}
line("  (k = 3: one integral of bivariate normal probabilities by Gauss-Kronrod, where it")
line("  certifies 5e-9; otherwise, k >= 2: a Gauss-Hermite rule over the random effects, its")
line("  order raised until three successive orders agree to 5e-9 (the first two to 5e-8 where")
line("  the differences decay), floor 1e-7; beyond order 28 along the widest axis,")
line("  Gauss-Legendre along that axis instead; per person, read off Chebyshev interpolants")
line("  in w between the kinks, through points where the rule is asked for 1.25e-9, each")
line("  point's search starting three orders below where the one before stopped; per")
line("  evaluation, the rule itself; bundled k = 6: every viral load censored; times: the")
line("  median of 3 batches of about 0.25 s of processor time each)")
