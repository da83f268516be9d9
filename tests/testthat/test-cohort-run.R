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
  expect_match(out$status[lost], "^error: worker failure: .*runCohort persons 21-25")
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
  child <- run_child(seconds = 120, wait = FALSE, args = c(file, pid_file), c(
    "suppressPackageStartupMessages(library(tarnwick))",
    "args <- commandArgs(TRUE)",
    "model <- exampleModel()",
    "set.seed(4)",
    "sim <- simulateCohort(model, 20)",
    "persons <- rep(buildCohort(sim$measurements, sim$persons, model, ranges = NULL), 10)",
    "writeLines(as.character(Sys.getpid()), args[2])",
    "runCohort(persons, engine = 'reference', checkpoint = args[1], chunkSize = 5)",
    "cat('not interrupted\\n')"))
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
  expect_identical(rows, want[at, names(rows)], ignore_attr = TRUE)
  expect_identical(as.data.frame(runCohort(persons, engine = "reference", checkpoint = file)),
                   want)
})
