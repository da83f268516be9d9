# A cohort run from the tables as Slurm jobs: SLURM_PERSONS simulated persons
# (default 10^5) through runCohort(measurements, persons, model) on
# future.batchtools' batchtools_slurm with SLURM_WORKERS workers (default 4),
# the jobs sized by the package and then `jobs = SLURM_WORKERS`. Prints the
# jobs, persons per second and the CPU this session used while the jobs ran.
# Run by bench/slurm.sh on the cluster tools/slurm-test.sh starts:
#
#   Rscript tools/slurm-session.R bench/slurm.R LIB SCRATCH
n <- as.integer(Sys.getenv("SLURM_PERSONS", "100000"))
workers <- as.integer(Sys.getenv("SLURM_WORKERS", "4"))

model <- exampleModel()
set.seed(23)
sim <- simulateCohort(model, n)
template <- system.file("templates", "slurm.tmpl", package = "tarnwick")
future::plan(batchtools_slurm, template = template, workers = workers)

# The jobs of runCohort the cluster has run so far: name, start and end.
jobTimes <- function() {
  out <- system2("sacct", c("-n", "-X", "-a", "-P", "-o", "JobName,Start,End"), stdout = TRUE)
  out <- strsplit(grep("^runCohort_persons_", out, value = TRUE), "|", fixed = TRUE)
  time <- function(k) as.numeric(as.POSIXct(vapply(out, `[`, "", k), format = "%Y-%m-%dT%H:%M:%S"))
  data.frame(name = vapply(out, `[`, "", 1L), start = time(2L), end = time(3L))
}

# This session's CPU seconds, sampled every 0.2 s by a shell loop into a file
# (the session itself is busy in runCohort), to read the CPU it used between
# the start of the last job and the end of the first: when every job is
# submitted and none is yet collected, the session only waits.
ticks <- as.numeric(system2("getconf", "CLK_TCK", stdout = TRUE))
samples <- file.path(scratch, "cpu-samples")
system(wait = FALSE, sprintf(paste(
  "while kill -0 %d 2>/dev/null; do echo \"$(date +%%s.%%N) $(cut -d' ' -f14,15 /proc/%d/stat)\"",
  ">> %s; sleep 0.2; done"), Sys.getpid(), Sys.getpid(), shQuote(samples)))
cpuAt <- function(when) {
  s <- utils::read.table(samples, col.names = c("at", "user", "system"))
  stats::approx(s$at, (s$user + s$system) / ticks, when, rule = 2)$y
}

cat(sprintf("bench-slurm: %d persons, %d measurement rows, %d workers\n", n,
            nrow(sim$measurements), workers))
for (jobs in list(NULL, workers)) {
  before <- nrow(jobTimes())
  t <- system.time(est <- suppressWarnings(runCohort(
    sim$measurements, sim$persons, model, build = list(ranges = NULL), progress = FALSE,
    jobs = jobs)))
  # accounting records a job's end a little after it
  for (i in 1:60) {
    ran <- jobTimes()
    ran <- ran[seq_len(nrow(ran)) > before, , drop = FALSE]
    if (nrow(ran) && !anyNA(ran$end)) break
    Sys.sleep(0.5)
  }
  waiting <- min(ran$end) - max(ran$start)
  cpu <- t[["user.self"]] + t[["sys.self"]]
  idle <- if (waiting > 0) cpuAt(min(ran$end)) - cpuAt(max(ran$start))
  # (no such stretch when a job ended before the last one started, as short runs do)
  waited <- if (waiting > 0) {
    sprintf(paste("%.2f s in the %.0f s from the last job's start to the first one's end,",
                  "waiting (%.1f%%)"), idle, waiting, 100 * idle / waiting)
  } else "no stretch in which every job ran at once"
  cat(sprintf(paste("bench-slurm: jobs = %s: %d jobs, %.1f s, %.0f persons/s, status ok %d;",
                    "this session %.1f s CPU in all, %s\n"),
              if (is.null(jobs)) "NULL (sized by the package)" else jobs, nrow(ran),
              t[["elapsed"]], n / t[["elapsed"]], sum(est$statusCode == "ok"), cpu, waited))
}
future::plan(future::sequential)
