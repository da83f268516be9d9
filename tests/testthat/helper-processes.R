# Child R processes for the tests of cohort runs that must survive a hang, a
# killed worker or an interrupt, and the persons they run.

# Where Slurm's commands are installed but no cluster is configured (make
# test-slurm installs them), parallelly checks `scontrol` whenever it starts
# local workers and warns that it failed; its own parser does the same job.
options(parallelly.slurm_expand_nodelist.manual = TRUE)

# Runs the lines `code` in a child Rscript that loads this session's libraries,
# under GNU timeout: after `seconds` the child and every process it started
# (forked workers included: they share its process group) are killed, so a
# hang fails the test instead of stopping the suite. `wait = FALSE` returns at
# once. Gives the exit status and the lines the child printed.
run_child <- function(code, seconds, args = character(), wait = TRUE) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  log <- tempfile()
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2("timeout", c("-s", "KILL", seconds, shQuote(rscript), "--no-init-file",
                                 shQuote(script), shQuote(args)),
                    stdout = log, stderr = log, wait = wait,
                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
  list(status = status, output = function() if (file.exists(log)) readLines(log) else character())
}

skip_without_child_processes <- function() {
  skip_on_os("windows")
  if (!nzchar(Sys.which("timeout"))) skip("no timeout command to bound child processes")
}

# Waits up to `seconds` for `condition()`; FALSE when it never held.
wait_for <- function(condition, seconds) {
  end <- proc.time()[["elapsed"]] + seconds
  while (!condition()) {
    if (proc.time()[["elapsed"]] > end) return(FALSE)
    Sys.sleep(0.02)
  }
  TRUE
}

# Simulated persons of the example model, `n` of them, built as a user builds them
# (without the check of the values against the model's ranges: noise may cross them).
simulated_persons <- function(n, seed = 1, ...) {
  model <- exampleModel()
  set.seed(seed)
  sim <- simulateCohort(model, n, ...)
  buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
}

# A child that runs simulated_persons(20, seed = 4) ten times over on the
# reference path into the checkpoint args[1], in chunks of 5, after writing its
# pid to args[2]; `after`: lines it runs once the run returns.
checkpoint_child <- function(file, pid_file, after = character()) {
  run_child(seconds = 120, wait = FALSE, args = c(file, pid_file), c(
    "suppressPackageStartupMessages(library(tarnwick))",
    "args <- commandArgs(TRUE)",
    "model <- exampleModel()",
    "set.seed(4)",
    "sim <- simulateCohort(model, 20)",
    "persons <- rep(buildCohort(sim$measurements, sim$persons, model, ranges = NULL), 10)",
    "writeLines(as.character(Sys.getpid()), args[2])",
    "runCohort(persons, engine = 'reference', checkpoint = args[1], chunkSize = 5)",
    after))
}

# The chunk records of a checkpoint file: the positions and rows of each, and
# whether every byte of the file belongs to an intact record.
checkpoint_records <- function(path) {
  read <- tarnwick:::readRecords(readBin(path, "raw", file.size(path)))
  list(at = lapply(read$records[-1], `[[`, "at"), rows = lapply(read$records[-1], `[[`, "rows"),
       intact = read$size == file.size(path))
}

# Sets a worker's library paths; a function of the global environment, since a
# function of the tests' environment would need the package on the worker to arrive.
lib_path_setter <- function() {
  f <- function(lib) invisible(.libPaths(lib))
  environment(f) <- globalenv()
  f
}
