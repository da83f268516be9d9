# A cohort run from the tables at scale: MILLION_PERSONS simulated persons
# (default 10^6) through runCohort(measurements, persons, model) on
# MILLION_CORES background R sessions (default all cores), with the time,
# persons per second and the peak memory (VmHWM) of this session and of the
# largest worker beside the targets: this session under 4 GB, each worker
# under 1 GB. The tables are simulated in a child R process, in blocks, so
# that this session's peak is that of the run and its tables.
#   MILLION_PERSONS=100000 MILLION_CORES=4 Rscript --no-init-file bench/million.R
options(parallelly.slurm_expand_nodelist.manual = TRUE)
suppressPackageStartupMessages(library(tarnwick))
n <- as.integer(Sys.getenv("MILLION_PERSONS", "1000000"))
cores <- as.integer(Sys.getenv("MILLION_CORES", parallel::detectCores()))
block <- 100000L

peakGB <- function(pid = "self") {
  line <- grep("^VmHWM:", readLines(file.path("/proc", pid, "status")), value = TRUE)
  as.numeric(sub("^VmHWM:\\s*([0-9]+) kB.*$", "\\1", line)) / 1024^2
}

# The tables, simulated block by block in a child process and saved whole.
file <- tempfile(fileext = ".rds")
simulate <- sprintf(paste(
  "suppressPackageStartupMessages(library(tarnwick)); model <- exampleModel();",
  "n <- %d; block <- %d; parts <- list();",
  "for (b in seq_len(ceiling(n / block))) {",
  "  set.seed(b); k <- min(block, n - (b - 1) * block); sim <- simulateCohort(model, k);",
  "  sim$measurements$id <- sim$measurements$id + (b - 1L) * block;",
  "  sim$persons$id <- sim$persons$id + (b - 1L) * block; parts[[b]] <- sim };",
  "tables <- list(measurements = do.call(rbind, lapply(parts, `[[`, 'measurements')),",
  "  persons = do.call(rbind, lapply(parts, `[[`, 'persons')));",
  "saveRDS(tables, '%s', compress = FALSE)"), n, block, file)
simulated <- system.time(system2(file.path(R.home("bin"), "Rscript"),
                                 c("--no-init-file", "-e", shQuote(simulate))))[["elapsed"]]
tables <- readRDS(file)
unlink(file)
cat(sprintf("%d persons, %d measurement rows, simulated in %.0f s (another process)\n",
            n, nrow(tables$measurements), simulated))

model <- exampleModel()
future::plan(future::multisession, workers = cores)
started <- proc.time()[["elapsed"]]
est <- suppressWarnings(runCohort(tables$measurements, tables$persons, model,
                                  build = list(ranges = NULL), progress = FALSE))
seconds <- proc.time()[["elapsed"]] - started

# Every worker reports its own peak: as many futures as workers, each holding
# its worker for a second so that no worker takes two.
reports <- lapply(seq_len(cores), function(i) future::future({
  Sys.sleep(1)
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  c(pid = Sys.getpid(), gb = as.numeric(sub("^VmHWM:\\s*([0-9]+) kB.*$", "\\1", line)) / 1024^2)
}))
workers <- do.call(rbind, lapply(reports, future::value))
workers <- workers[!duplicated(workers[, "pid"]), , drop = FALSE]
future::plan(future::sequential)

cat(sprintf("runCohort(measurements, persons, model) on %d background R sessions\n", cores))
cat(sprintf("  %.0f s, %.0f persons/s; status ok: %d of %d\n", seconds, n / seconds,
            sum(est$statusCode == "ok"), n))
cat(sprintf("  peak memory of this session: %.2f GB (target < 4 GB)\n", peakGB()))
cat(sprintf("  peak memory of the largest of %d workers: %.2f GB (target < 1 GB)\n",
            nrow(workers), max(workers[, "gb"])))
