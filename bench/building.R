# Building figures for bench/cohort.R: simulateCohort() and buildCohort() per
# person at 2,000, 20,000 and 200,000 persons on one core, and the peak memory
# of a 200,000-person build in a fresh R session. Sourced by cohort.R; alone:
#   Rscript --no-init-file bench/building.R
suppressPackageStartupMessages(library(tarnwick))
say <- function(...) cat(sprintf(...), "\n", sep = "")

# Processor seconds (this process) of simulating and building n persons.
building_times <- function(model, n, seed = 12) {
  cpu <- function(expr) sum(system.time(expr)[c("user.self", "sys.self")])
  set.seed(seed)
  simulated <- cpu(sim <- simulateCohort(model, n))
  built <- cpu(cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL))
  list(simulate = simulated, build = built, rows = nrow(sim$measurements), sim = sim,
       cohort = cohort)
}

# Peak resident memory (VmHWM) of a fresh Rscript that reads the tables of
# `sim` and builds them: before the build (tables read) and at its end, in MB.
build_memory <- function(sim) {
  file <- tempfile(fileext = ".rds")
  saveRDS(sim, file)
  on.exit(unlink(file))
  code <- sprintf(paste0(
    "suppressPackageStartupMessages(library(tarnwick)); sim <- readRDS('%s'); ",
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('^VmHWM', ",
    "readLines('/proc/self/status'), value = TRUE))) / 1024; before <- hwm(); ",
    "cohort <- buildCohort(sim$measurements, sim$persons, exampleModel(), ranges = NULL); ",
    "cat(before, hwm(), object.size(cohort) / 2^20)"), file)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--no-init-file", "-e", shQuote(code)),
                 stdout = TRUE)
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

building_report <- function(model = exampleModel(), sizes = c(2000L, 20000L, 200000L),
                            runPerPerson = NULL) {
  say("Building on one core (processor time; simulateCohort() and buildCohort(ranges = NULL))")
  say("  %8s %10s %11s %10s %11s %12s", "persons", "rows", "simulate, s", "ms/person",
       "build, s", "ms/person")
  largest <- NULL
  perPerson <- numeric()
  for (n in sizes) {
    t <- building_times(model, n)
    perPerson[[as.character(n)]] <- 1000 * t$build / n
    say("  %8d %10d %11.2f %10.3f %11.2f %12.3f", n, t$rows, t$simulate, 1000 * t$simulate / n,
         t$build, 1000 * t$build / n)
    if (n == max(sizes)) largest <- t
    if (n == 20000L) {
      build20k <- t$build
    }
  }
  verdict <- function(ok) if (ok) "met" else "MISSED"
  big <- max(sizes)
  say("  targets: at most 0.2 ms per person, constant in the cohort's size: %.3f to %.3f ms, %s",
       min(perPerson), max(perPerson), verdict(max(perPerson) <= 0.2))
  if (exists("build20k")) {
    say("  20,000 persons built in under 4 s: %.2f s, %s", build20k, verdict(build20k < 4))
  }
  say("  %s persons built in under 40 s: %.2f s, %s", format(big, big.mark = ","), largest$build,
       verdict(largest$build < 40))
  say("  simulateCohort() of %s persons in under 60 s: %.2f s, %s", format(big, big.mark = ","),
       largest$simulate, verdict(largest$simulate < 60))
  if (!is.null(runPerPerson)) {
    say("  beside the run: runCohort() takes %.3f ms per person on one worker, building %.3f",
         runPerPerson, perPerson[[length(perPerson)]])
  }
  memory <- build_memory(largest$sim)
  say("  peak memory of a %s-person build (VmHWM of a fresh Rscript): %.0f MB with the tables",
       format(big, big.mark = ","), memory[2])
  say("  read (%.0f MB before the build); the built persons take %.0f MB", memory[1], memory[3])
  invisible(perPerson)
}

if (sys.nframe() == 0L) building_report()
