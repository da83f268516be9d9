# A cohort run from the tables as Slurm jobs: SLURM_PERSONS simulated persons
# (default 10^5) through runCohort(measurements, persons, model) on
# future.batchtools' batchtools_slurm with SLURM_WORKERS workers (default 4),
# the jobs sized by the package and then `jobs = SLURM_WORKERS`. Prints the
# jobs, persons per second and the CPU this session used while the jobs ran.
# Run by bench/slurm.sh on the cluster tools/slurm-test.sh starts:
#
#   Rscript bench/slurm.R LIB SCRATCH
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
scratch <- args[2]
suppressPackageStartupMessages({
  library(tarnwick)
  library(future.batchtools)
})
# the jobs inherit this session's environment: its libraries reach them
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"))
options(future.cache.path = file.path(scratch, "registries"))
n <- as.integer(Sys.getenv("SLURM_PERSONS", "100000"))
workers <- as.integer(Sys.getenv("SLURM_WORKERS", "4"))

model <- exampleModel()
set.seed(23)
sim <- simulateCohort(model, n)
template <- system.file("templates", "slurm.tmpl", package = "tarnwick")
future::plan(batchtools_slurm, template = template, workers = workers)

# The names of the jobs the cluster has run so far.
jobNames <- function() {
  out <- system2("sacct", c("-n", "-X", "-a", "-P", "-o", "JobName"), stdout = TRUE)
  grep("^runCohort_persons_", out, value = TRUE)
}

cat(sprintf("bench-slurm: %d persons, %d measurement rows, %d workers\n", n,
            nrow(sim$measurements), workers))
for (jobs in list(NULL, workers)) {
  before <- length(jobNames())
  t <- system.time(est <- suppressWarnings(runCohort(
    sim$measurements, sim$persons, model, build = list(ranges = NULL), progress = FALSE,
    jobs = jobs)))
  Sys.sleep(2)  # accounting records the last job
  cpu <- t[["user.self"]] + t[["sys.self"]]
  cat(sprintf(paste("bench-slurm: jobs = %s: %d jobs, %.1f s, %.0f persons/s, status ok %d;",
                    "this session %.1f s CPU (%.1f%% of the wall time)%s\n"),
              if (is.null(jobs)) "NULL (sized by the package)" else jobs,
              length(jobNames()) - before, t[["elapsed"]], n / t[["elapsed"]],
              sum(est$statusCode == "ok"), cpu, 100 * cpu / t[["elapsed"]],
              if (is.null(jobs)) ", with the first persons run here for about 0.5 s" else ""))
}
future::plan(future::sequential)
