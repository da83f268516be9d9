# Benchmark of cohort runs: persons per second of runCohort() on a simulated
# cohort of 20,000 persons with 1, 2, 4 and 8 workers (plan(multisession)),
# the parallel efficiency, building beside running (bench/building.R), the
# cost of progress and of a checkpoint.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))
line <- function(...) cat(sprintf(...), "\n", sep = "")
elapsed <- function(expr) system.time(expr)[["elapsed"]]

benchDir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
source(file.path(benchDir, "building.R"))

n <- 20000L
model <- exampleModel()
built <- elapsed({
  set.seed(12)
  sim <- simulateCohort(model, n, visits = 8L)
  cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
})
# Persons whose status is not "ok" (a posterior piled against an end of the
# interval, say) are counted once below, not warned about in every run.
runCohort <- function(...) suppressWarnings(tarnwick::runCohort(...))

line("Cohort runs: %d simulated persons (%d-%d measurements, median %g), engine \"fast\"",
     n, min(sizes), max(sizes), stats::median(sizes))
line("  simulated and built in %.0f s; %s", built, R.version.string)
line("  cores: this machine has 2 cores for this work; detectCores() reports %d processors",
     parallel::detectCores())
line("  shared with other jobs (load average %s at the start), so runs on more than 2 workers",
     tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1], error = function(e) "unknown"))
line("  borrow processors from those jobs: their figures are no scaling result")

# Seconds of one run on the plan set, its workers started and tarnwick loaded
# on them beforehand (the one-off start is timed apart).
timed_run <- function(persons, ...) {
  invisible(runCohort(persons[1:4], progress = FALSE))
  elapsed(out <<- runCohort(persons, progress = FALSE, ...))
}

line("\nPersons per second by number of workers (plan(multisession); 1 = plan(sequential))")
line("  %7s %9s %12s %12s %12s", "workers", "run, s", "persons/s", "efficiency", "start, s")
rate <- numeric(0)
for (k in c(1L, 2L, 4L, 8L)) {
  start <- elapsed({
    if (k == 1L) future::plan(future::sequential) else future::plan(future::multisession, workers = k)
    invisible(runCohort(cohort[1:4], progress = FALSE))
  })
  seconds <- timed_run(cohort)
  rate[[as.character(k)]] <- n / seconds
  line("  %7d %9.2f %12.0f %12.2f %12.1f", k, seconds, n / seconds,
       rate[[as.character(k)]] / (k * rate[["1"]]), start)
}
line("  (efficiency: persons per second over workers times the one-worker rate; start: the")
line("   plan and tarnwick loaded on its workers, once per session)")
line("  (%d persons with status \"ok\", %d with another, such as a posterior piled against",
     sum(out$status == "ok"), sum(out$status != "ok"))
line("   an end of the interval)")
best <- max(rate[c("2", "4", "8")])
line("  on the 2 cores: %.2f times the one-worker rate with 2 workers, an efficiency of %.2f;",
     rate[["2"]] / rate[["1"]], rate[["2"]] / (2 * rate[["1"]]))
line("  the best of 2, 4 and 8 workers is %.2f times the one-worker rate", best / rate[["1"]])

future::plan(future::sequential)
line("")
building_report(model, runPerPerson = 1000 / rate[["1"]])
line("")

future::plan(future::multicore, workers = 2)
forked <- timed_run(cohort)
line("  forked workers, plan(multicore, workers = 2): %.2f s, %.0f persons/s", forked, n / forked)
# What the two workers give on the same work without chunks, progress or
# checkpoints: one future per worker, each holding half of the persons.
future::plan(future::multisession, workers = 2)
invisible(runCohort(cohort[1:4], progress = FALSE))
halves <- split(seq_len(n), rep(1:2, each = n / 2))
direct <- elapsed({
  halfRuns <- lapply(halves, function(i) {
    future::future(lapply(persons, tarnwick:::cohortRow), packages = "tarnwick", seed = NULL,
                   globals = list(persons = cohort[i]))
  })
  invisible(lapply(halfRuns, future::value))
})
line("  the two multisession workers given half of the persons each, as one future each (no")
line("  chunks, progress or checkpoint): %.2f s, %.2f times the one-worker rate", direct,
     n / direct / rate[["1"]])

# Progress: runs with a progress bar against runs without, in adjacent pairs
# (the order alternating) so that a change of the machine's load cancels out;
# on one worker the CPU time of this session, on two the elapsed time. The
# bar draws into a file, as a text bar on a terminal would.
part <- cohort[1:5000]
bar <- progressr::handler_txtprogressbar(style = 3, file = file(tempfile(), "w"))
with_bar <- function() {
  progressr::with_progress(runCohort(part), handlers = bar, enable = TRUE)
}
without <- function() runCohort(part, progress = FALSE)
cpu <- function(expr) sum(system.time(expr)[c("user.self", "sys.self")])
line("\nCost of progress (5,000 persons; median and range over 5 adjacent pairs of runs)")
for (k in c(1L, 2L)) {
  if (k == 1L) future::plan(future::sequential) else future::plan(future::multisession, workers = k)
  clock <- if (k == 1L) cpu else elapsed
  invisible(without())
  pairs <- t(vapply(1:5, function(r) {
    if (r %% 2) c(bar = clock(with_bar()), none = clock(without()))
    else c(none = clock(without()), bar = clock(with_bar()))[c("bar", "none")]
  }, c(bar = 0, none = 0)))
  cost <- (pairs[, "bar"] - pairs[, "none"]) / pairs[, "none"]
  line("  %d worker%s, %s: %.3f s with a bar, %.3f s without: %+.1f%% (%+.1f%% to %+.1f%%)",
       k, if (k > 1) "s" else " ", if (k == 1L) "CPU time" else "elapsed ",
       stats::median(pairs[, "bar"]), stats::median(pairs[, "none"]), 100 * stats::median(cost),
       100 * min(cost), 100 * max(cost))
}
line("  (elapsed times on this shared machine vary more than the cost measured; hence also:)")
# The same cost counted: the clock, read about every tenth of a second of
# work, and each signal that reaches the bar (at most two a second per worker,
# and one per chunk).
readClock <- elapsed(for (i in 1:1e5) proc.time()[["elapsed"]]) / 1e5
signal <- elapsed(progressr::with_progress({
  tick <- progressr::progressor(steps = 1000)
  for (i in 1:1000) tick()
}, handlers = bar, enable = TRUE)) / 1000
share <- 10 * readClock + 2 * signal
line("  counted: a clock read %.1f us, ten a second %.4f%%; a signal drawn on the bar %.0f us,",
     1e6 * readClock, 100 * 10 * readClock, 1e6 * signal)
line("  two a second %.3f%%: %.3f%% of the run in all (target < 2%%), %s", 100 * 2 * signal,
     100 * share, if (share < 0.02) "met" else "MISSED")

# Checkpoint: a run that writes one, and a second call that reads it back.
future::plan(future::multisession, workers = 2)
file <- tempfile(fileext = ".checkpoint")
plain <- timed_run(cohort)
fingerprint <- elapsed(tarnwick:::runFingerprint(cohort, list(engine = "fast")))
written <- elapsed(first <- runCohort(cohort, progress = FALSE, checkpoint = file))
read <- elapsed(again <- runCohort(cohort, progress = FALSE, checkpoint = file))
chunks <- length(tarnwick:::readRecords(readBin(file, "raw", file.size(file)))$records) - 1L
line("\nCheckpoint (2 workers): %.2f s without, %.2f s writing it (%+.0f%%; %.2f s of it the",
     plain, written, 100 * (written - plain) / plain, fingerprint)
line("  fingerprint of the persons and arguments); %d chunks, %.1f MB; a resume with every",
     chunks, file.size(file) / 2^20)
line("  person done reads it back in %.2f s, identical: %s", read, identical(first, again))
future::plan(future::sequential)
