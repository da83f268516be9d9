# Benchmark of workers: runCohort() on 20,000 simulated persons with 1, 2, 4
# and 8 workers (cores = k, forked, and plan(multisession)) beside a plain
# prescheduled parallel::mclapply() of the same per-person summaries in the
# same process. Efficiency is T1 / (k * Tk), each against its own one-worker
# time. Runs are repeated in alternating order, since other jobs share the
# machine; medians and ranges are printed.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))
line <- function(...) cat(sprintf(...), "\n", sep = "")
timed <- function(expr) system.time(expr)

n <- as.integer(Sys.getenv("WORKERS_PERSONS", "20000"))
repeats <- as.integer(Sys.getenv("WORKERS_REPEATS", "3"))
counts <- c(1L, 2L, 4L, 8L)
model <- exampleModel()
set.seed(12)
built <- timed({
  sim <- simulateCohort(model, n, visits = 8L)
  blocks <- split(sim$persons$id, ceiling(seq_len(n) / ceiling(n / 8)))
  parts <- parallel::mclapply(blocks, function(ids) {
    buildCohort(sim$measurements[sim$measurements$id %in% ids, ],
                sim$persons[sim$persons$id %in% ids, ], model, ranges = NULL)
  }, mc.cores = min(8L, parallel::detectCores()))
  cohort <- do.call(c, unname(parts))
})[["elapsed"]]
rm(parts, sim)
invisible(gc())
# Persons whose status is not "ok" are counted in cohort.R, not warned about here.
run <- function(...) suppressWarnings(runCohort(cohort, progress = FALSE, ...))

line("Workers: %d simulated persons, engine \"fast\"; built in %.0f s; %s", n, built,
     R.version.string)
line("  %d processors; load average %s at the start (other jobs share the machine)",
     parallel::detectCores(), strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

ways <- list(
  runCohort = function(k) run(cores = k),
  multisession = function(k) run(),
  mclapply = function(k) {
    parallel::mclapply(cohort, tarnwick:::cohortRow, mc.cores = k, mc.preschedule = TRUE)
  })
seconds <- array(NA_real_, c(length(ways), length(counts), repeats),
                 list(names(ways), counts, NULL))
cpu <- seconds
same <- TRUE
reference <- as.data.frame(run())
record <- function(w, k, r) {
  t <- timed(out <- ways[[w]](k))
  seconds[w, as.character(k), r] <<- t[["elapsed"]]
  cpu[w, as.character(k), r] <<- sum(t[c("user.self", "sys.self", "user.child", "sys.child")])
  if (w != "mclapply") same <<- same && identical(as.data.frame(out), reference)
}
for (k in counts) {
  # forked runs and mclapply in alternating order; then the same number of
  # background sessions, started (and tarnwick loaded on them) before timing
  for (r in seq_len(repeats)) {
    for (w in if (r %% 2) c("runCohort", "mclapply") else c("mclapply", "runCohort")) {
      record(w, k, r)
    }
  }
  if (k > 1L) {
    future::plan(future::multisession, workers = k)
    invisible(suppressWarnings(runCohort(cohort[1:50], progress = FALSE)))
  }
  for (r in seq_len(repeats)) record("multisession", k, r)
  future::plan(future::sequential)
}

line("\nSeconds (median of %d, range), persons per second and efficiency T1 / (k * Tk)", repeats)
line("  %-13s %3s %18s %10s %10s %12s", "", "k", "seconds", "persons/s", "efficiency",
     "CPU s")
for (w in names(ways)) for (k in counts) {
  s <- seconds[w, as.character(k), ]
  t1 <- stats::median(seconds[w, "1", ])
  line("  %-13s %3d %6.2f (%5.2f-%5.2f) %10.0f %10.2f %12.1f", w, k, stats::median(s), min(s),
       max(s), n / stats::median(s), t1 / (k * stats::median(s)),
       stats::median(cpu[w, as.character(k), ]))
}
line("  (CPU s: this session and its forked children; background sessions' time not counted;")
line("   multisession at k = 1 is the sequential plan)")
line("  targets: efficiency >= 0.8 at 2 and 4 workers, >= 0.65 at 8")
line("  runCohort tables identical to the sequential run on every plan: %s", same)
