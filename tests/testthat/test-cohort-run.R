inputs_code <- deparse(model_inputs)

test_that("a forked run finishes after this session summarised a large person", {
  skip_unless_slow()
  skip_without_child_processes()
  # 360 measurements, the size at which a threaded linear algebra would start
  # threads on the reference path. The outcomes underflow, so its summary
  # stops after the grid.
  child <- run_child(seconds = 120, c(
    "suppressPackageStartupMessages(library(tarnwick))",
    sprintf("inputs <- %s", paste(inputs_code, collapse = "")),
    "model <- exampleModel()",
    "set.seed(8)",
    "sim <- simulateCohort(model, 1, visits = 200L, gap = 0.05, measured = c(VL = 1, CD4 = 1))",
    "big <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)[[1]]",
    "big$y <- big$y + 1000",
    "cat('measurements:', length(big$y), '\\n')",
    "invisible(do.call(PostW, c(list(2), big[inputs])))",
    "job <- parallel::mcparallel(do.call(PostW, c(list(2), big[inputs])))",
    "cat('own fork:', is.numeric(parallel::mccollect(job)[[1]]), '\\n')",
    "out <- suppressWarnings(runCohort(list(big, big), cores = 2, engine = 'reference'))",
    "cat('forked run:', out$status, sep = '\\n')"))
  expect_identical(child$status, 0L)
  expect_identical(child$output(), c(
    "measurements: 360 ", "own fork: TRUE ", "forked run:",
    rep("normalising constant is zero: the weight underflows on the whole interval", 2)))
})

test_that("chunks are sized from the work per person and the cost of scheduling", {
  old <- options(future.globals.maxSize = 2^30)
  on.exit(options(old))
  # size of the next chunk, with `left` persons to go on `workers` workers,
  # after chunks of k persons took `seconds` of work in `wall` seconds
  sized <- function(workers, left, records = list(), chunkSize = NULL, bytes = 1e4) {
    s <- tarnwick:::chunkSizer(chunkSize, workers, bytes)
    for (r in records) s$record(r[["k"]], r[["seconds"]], r[["wall"]])
    s$size(left)
  }
  quick <- c(k = 8, seconds = 0.125, wall = 0.125)  # 1/64 s a person, no wait
  slow <- c(k = 8, seconds = 0.125, wall = 1.125)   # 1 s to schedule
  cases <- list(
    list(sized(2, 20000), 8),                                # untimed: a few per worker
    list(sized(4, 12), 3),
    list(sized(2, 20000, list(quick)), 128),                 # 2 seconds of work
    list(sized(2, 20000, list(slow, slow)), 128),            # a slow start is no cost
    list(sized(2, 20000, list(quick, quick, slow)), 3200),   # later: 50 s of work
    list(sized(2, 200, list(quick)), 100),                   # the rest shared out at the end
    list(sized(8, 40, list(quick)), 13),                     # but not below a tenth
    list(sized(2, 20000, list(quick), bytes = 2^23), 64),    # half of 1 GiB of globals
    list(sized(2, 20000, list(quick), chunkSize = 7), 7),
    list(sized(2, 3, chunkSize = 7), 3))
  for (case in cases) expect_equal(!!case[[1]], !!case[[2]])
  # local workers: a chunk each (four with a checkpoint), within half of 1 GiB of globals
  local <- function(n, workers, bytes = 1e4, perWorker = 1L) {
    tarnwick:::localChunkSize(n, workers, bytes, perWorker)
  }
  cases <- list(list(local(20000, 8), 2500L), list(local(20001, 8), 2501L),
                list(local(20000, 8, perWorker = 4L), 625L), list(local(3, 8), 1L),
                list(local(20000, 2, bytes = 2^23), 64L))
  for (case in cases) expect_identical(!!case[[1]], !!case[[2]])
  # background sessions get two chunks each at least; forked workers as asked
  cases <- list(list(1L, TRUE, 1L), list(4L, TRUE, 4L), list(1L, FALSE, 2L),
                list(4L, FALSE, 4L))
  for (case in cases) {
    expect_identical(tarnwick:::chunksPerWorker(case[[1]], case[[2]]), case[[3]])
  }
})

test_that("a killed worker loses its chunk, named in the status; a resume completes it", {
  skip_unless_slow()
  skip_on_os("windows")
  base <- simulated_persons(20, seed = 4)
  persons <- rep(base, 10)
  want <- as.data.frame(runCohort(base))[rep(1:20, 10), ]
  rownames(want) <- NULL
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  # Both workers end themselves when they reach the person marked here, the
  # third of the chunk of persons 21-25: a summary traced to kill its process.
  persons[[23]]$endsWorker <- TRUE
  armed <- lapply(1:2, function(i) future::future({
    Sys.sleep(0.5)
    suppressMessages(trace("summarisePosterior", where = asNamespace("tarnwick"), print = FALSE,
                           tracer = quote(if (isTRUE(person$endsWorker)) {
                             tools::pskill(Sys.getpid(), tools::SIGKILL)
                           })))
    Sys.getpid()
  }))
  pids <- vapply(armed, future::value, 0)
  expect_false(pids[1] == pids[2])
  file <- tempfile()
  expect_warning(out <- runCohort(persons, checkpoint = file, chunkSize = 5),
                 class = "tarnwick_cohort_warning")
  lost <- which(out$status != "ok")
  expect_identical(lost, 21:25)
  expect_match(out$status[lost], "^error: worker failure: .*runCohort_persons_21-25")
  expect_identical(as.data.frame(out)[-lost, ], want[-lost, ])
  expect_false(any(lost %in% unlist(checkpoint_records(file)$at)))
  # the resume here runs the lost chunk; the mark means nothing untraced
  future::plan(future::sequential)
  expect_identical(as.data.frame(runCohort(persons, checkpoint = file)), want)
  expect_setequal(unlist(checkpoint_records(file)$at), seq_along(persons))
})

test_that("an interrupt leaves every finished person in the checkpoint, once, intact", {
  skip_unless_slow()
  skip_without_child_processes()
  file <- tempfile()
  pid_file <- tempfile()
  child <- checkpoint_child(file, pid_file, after = "cat('not interrupted\\n')")
  started <- wait_for(function() file.exists(pid_file) && file.exists(file) &&
                        length(checkpoint_records(file)$at) >= 3, 60)
  expect_true(started)
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for(function() !tools::pskill(pid, 0L), 30))
  expect_match(child$output(), "^runCohort interrupted: [0-9]+ of 200 persons are in the checkpoint",
               all = FALSE)
  expect_false("not interrupted" %in% child$output())

  base <- simulated_persons(20, seed = 4)
  clean <- runCohort(base, engine = "reference")
  persons <- rep(base, 10)
  want <- as.data.frame(clean)[rep(1:20, 10), ]
  rownames(want) <- NULL
  kept <- checkpoint_records(file)
  expect_true(kept$intact)
  at <- unlist(kept$at)
  expect_false(anyDuplicated(at) > 0)
  expect_lt(length(at), 200)
  rows <- do.call(rbind, lapply(unlist(kept$rows, recursive = FALSE), as.data.frame))
  # records hold the code as text; the result's column is the factor
  rows$statusCode <- factor(rows$statusCode, levels(want$statusCode))
  expect_identical(rows, want[at, names(rows)], ignore_attr = TRUE)
  expect_identical(as.data.frame(runCohort(persons, engine = "reference", checkpoint = file)),
                   want)
})

test_that("scheduler jobs share the persons: `jobs` of them, else each a minute of work", {
  cases <- list(
    list(tarnwick:::jobChunkSize(1000, 4, 0.01, 100), 250L),
    list(tarnwick:::jobChunkSize(1001, 4, 0.01, 100), 251L),
    list(tarnwick:::jobChunkSize(3, 8, 0.01, 100), 1L),        # no job without persons
    list(tarnwick:::jobChunkSize(2000, NULL, 0.003, 100), 2000L),  # 6 s of work: one job
    list(tarnwick:::jobChunkSize(1e5, NULL, 0.003, 100), 20000L),  # 300 s: five jobs
    list(tarnwick:::jobChunkSize(1e6, NULL, 0.003, 20), 50000L))   # no more than the workers
  for (case in cases) expect_identical(!!case[[1]], !!case[[2]])
  expect_identical(tarnwick:::chunkLabel(c(3L, 4L, 9L)), "runCohort_persons_3-9")
  for (jobs in list(0, 1.5, "2", c(2, 3))) {
    expect_input_error(runCohort(list(), jobs = jobs),
                       "`jobs` must be NULL or a whole number of at least 1")
  }
})

# A future.batchtools plan whose template fails to brew with the text `say`
# (R code), and the file that counts the launches; registries go to a
# directory of their own.
refusing_plan <- function(say) {
  skip_if_not_installed("future.batchtools")
  dir <- tempfile()
  dir.create(dir)
  count <- file.path(dir, "launches")
  template <- file.path(dir, "refusing.tmpl")
  writeLines(c("#!/bin/bash", sprintf(
    "<%% cat('x\\n', file = '%s', append = TRUE); stop(%s) %%>", count, say)), template)
  old <- options(future.cache.path = file.path(dir, "registries"))
  old_plan <- future::plan(future.batchtools::batchtools_bash, template = template)
  restore <- function() {
    future::plan(old_plan)
    options(old)
  }
  list(launches = function() length(readLines(count)), restore = restore,
       registries = function() list.files(file.path(dir, "registries"), "^registry[.]rds$",
                                          recursive = TRUE))
}

test_that("a launch that fails twice alike stops the run with its text, leaving no registry", {
  persons <- simulated_persons(8, seed = 2)
  plan <- refusing_plan("'the queue is closed'")
  on.exit(plan$restore())
  expect_true(tarnwick:::schedulerPlan())
  path <- tempfile()
  cond <- tryCatch(runCohort(persons, jobs = 4, checkpoint = path), error = function(e) e)
  expect_s3_class(cond, "tarnwick_launch_error")
  expect_match(conditionMessage(cond), paste(
    "^runCohort stopped: the plan failed twice to start a chunk, with the same error: .*",
    "BatchtoolsBashFuture [(].<chunk>.[)].* the queue is closed$"))
  expect_identical(plan$launches(), 2L)
  expect_identical(plan$registries(), character())
  expect_length(checkpoint_records(path)$at, 0)
})

test_that("launch failures that differ fail their chunks only; the first persons run here", {
  persons <- simulated_persons(40, seed = 2)
  clean <- runCohort(persons, engine = "reference")
  plan <- refusing_plan("paste('refusal', Sys.time(), runif(1))")
  on.exit(plan$restore())
  expect_warning(out <- runCohort(persons, engine = "reference", jobs = 4),
                 class = "tarnwick_cohort_warning")
  expect_identical(plan$launches(), 4L)
  expect_match(out$status, "^error: worker failure: .*refusal")
  expect_identical(plan$registries(), character())
  # Without `jobs` the time per person is measured on the first 1, 2, 4, ...
  # persons, run here; the rest go to jobs, here one that fails. The probe is
  # shortened so that a fast machine does not run all 40 in it.
  ns <- asNamespace("tarnwick")
  probe <- get("probeSeconds", ns)
  unlockBinding("probeSeconds", ns)
  assign("probeSeconds", 0.02, ns)
  on.exit({
    assign("probeSeconds", probe, ns)
    lockBinding("probeSeconds", ns)
  }, add = TRUE)
  path <- tempfile()
  out <- suppressWarnings(runCohort(persons, engine = "reference", checkpoint = path))
  ok <- which(out$status == "ok" | !startsWith(out$status, "error: worker failure"))
  expect_identical(ok, seq_along(ok))
  expect_true(log2(length(ok) + 1) %% 1 == 0)
  expect_lt(length(ok), 40)
  expect_identical(as.data.frame(out)[ok, ], as.data.frame(clean)[ok, ])
  expect_setequal(unlist(checkpoint_records(path)$at), ok)
  expect_identical(plan$launches(), 5L)
})
