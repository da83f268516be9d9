# Cohort runs as Slurm jobs, against a sequential run of the same persons; run
# by tools/slurm-test.sh on the cluster it starts:
#
#   Rscript tools/slurm-session.R tools/slurm-test.R LIB SCRATCH
#
# Each check prints one line; the first that fails stops the script with a
# non-zero status.

check <- function(what, ok, detail = NULL) {
  if (!isTRUE(ok)) stop("test-slurm: FAILED: ", what, "\n", paste(detail, collapse = "\n"),
                        call. = FALSE)
  cat("test-slurm: ok:", what, "\n")
}
timed <- function(expr) {
  t <- system.time(value <- expr)
  list(value = value, elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
registries <- function() list.files(getOption("future.cache.path"), "^registry\\.rds$",
                                    recursive = TRUE)

model <- exampleModel()
set.seed(23)
sim <- simulateCohort(model, 400)
persons <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
engine <- "reference"  # about 25 ms a person: jobs run long enough to be cancelled
clean <- suppressWarnings(runCohort(persons, engine = engine, progress = FALSE))
template <- system.file("templates", "slurm.tmpl", package = "tarnwick")
future::plan(batchtools_slurm, template = template, workers = 8)

# Jobs sized by the package: the time per person measured here says one job.
run <- timed(suppressWarnings(runCohort(persons, engine = engine, progress = FALSE)))
check(sprintf("default jobs: the table of a sequential run (%.1f s; %.1f s CPU here)",
              run$elapsed, run$cpu), identical(run$value, clean))

# Four jobs; the first that runs is cancelled with scancel.
file <- file.path(scratch, "cohort.checkpoint")
cancelled <- file.path(scratch, "cancelled")
system(wait = FALSE, sprintf(paste(
  "for i in $(seq 1200); do",
  "j=$(squeue -h -t R -o '%%i %%j' | awk '$2 ~ /^runCohort_persons_/ { print $1; exit }');",
  "if [ -n \"$j\" ]; then scancel \"$j\"; echo \"$j\" > %s; exit; fi; sleep 0.05; done"),
  shQuote(cancelled)))
run <- timed(withCallingHandlers(
  runCohort(persons, engine = engine, progress = FALSE, jobs = 4, checkpoint = file),
  tarnwick_cohort_warning = function(w) invokeRestart("muffleWarning")))
out <- run$value
lost <- which(grepl("^error: worker failure", out$status))
check(sprintf(paste("job %s cancelled: its 100 persons lost, the others as sequential",
                    "(%.1f s; %.1f s CPU here)"),
              if (file.exists(cancelled)) readLines(cancelled) else "none", run$elapsed, run$cpu),
      file.exists(cancelled) && length(lost) == 100L && all(diff(lost) == 1L) &&
        identical(as.data.frame(out)[-lost, ], as.data.frame(clean)[-lost, ]))
check("the cancelled job left no registry behind", length(registries()) == 0L)
run <- timed(suppressWarnings(runCohort(persons, engine = engine, progress = FALSE, jobs = 4,
                                        checkpoint = file)))
check(sprintf(paste("the resume runs the lost persons: the table of a sequential run",
                    "(%.1f s; %.1f s CPU here)"), run$elapsed, run$cpu),
      identical(run$value, clean))

# A template whose job name sbatch refuses: stopped at the second refusal.
bad <- file.path(scratch, "bad.tmpl")
writeLines(sub("--job-name=.*$", "--job-name=runCohort persons", readLines(template)), bad)
future::plan(batchtools_slurm, template = bad, workers = 8)
run <- timed(tryCatch(runCohort(persons, engine = engine, progress = FALSE, jobs = 8),
                      error = function(e) e))
check(sprintf("a refused template stops the run with sbatch's message (%.1f s)", run$elapsed),
      inherits(run$value, "tarnwick_launch_error") &&
        grepl("Invalid directive", conditionMessage(run$value), fixed = TRUE),
      c(class(run$value), conditionMessage(run$value)))
check("the refused jobs left no registry behind", length(registries()) == 0L)
future::plan(future::sequential)
