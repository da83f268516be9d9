# Three persons: the bundled one, one with a known posterior and one whose
# prior row does not fit its prior coefficients.
cohort_persons <- function() {
  broken <- bundled_person()
  broken$priorDesign <- matrix(1, 1, 2)
  list(bundled = bundled_person(), broken = broken, known = known_person(1.5, 2))
}

summary_row <- function(person, ...) {
  s <- summarisePosterior(person, ...)
  data.frame(s[c("normConst", "mean", "median", "ciLower", "ciUpper", "prob", "relError",
               "logNormConst")], errorCode = s$errorCode, status = s$status)
}

test_that("a cohort gives one row per person, a failing person its error", {
  persons <- cohort_persons()
  w <- expect_warning(out <- runCohort(persons, progress = FALSE, within = c(0, 2)),
                      class = "tarnwick_cohort_warning")
  expect_identical(conditionMessage(w), "1 of 3 persons did not complete cleanly; see column status")
  expect_identical(names(out), c("id", "trueShift", "normConst", "mean", "median", "ciLower",
                                 "ciUpper", "prob", "relError", "logNormConst", "errorCode",
                                 "engine", "level", "withinLower", "withinUpper", "status",
                                 "statusCode"))
  expect_identical(out$id, c("bundled", "broken", "known"))
  expect_identical(vapply(out, typeof, ""),
                   c(id = "character", trueShift = "double", normConst = "double", mean = "double",
                     median = "double", ciLower = "double", ciUpper = "double", prob = "double",
                     relError = "double", logNormConst = "double", errorCode = "integer",
                     engine = "character", level = "double", withinLower = "double", withinUpper = "double",
                     status = "character", statusCode = "integer"))
  expect_identical(levels(out$statusCode), c("ok", "tolerance", "piled", "underflow", "error"))
  expect_identical(as.character(out$statusCode), c("ok", "error", "ok"))
  for (i in c(1, 3)) {
    want <- summary_row(persons[[i]], within = c(0, 2))
    expect_identical(as.list(out[i, names(want)]), as.list(want))
  }
  expect_identical(out$status[2], paste("error: priorDesign (1x2) and priorCoef (4x1) do not",
                                        "make a prior linear predictor"))
  expect_identical(out$engine, c("fast", NA, "fast"))
  expect_true(all(is.na(out[2, c("normConst", "mean", "median", "ciLower", "ciUpper", "prob",
                                  "relError", "logNormConst", "errorCode")])))
  expect_identical(out$trueShift, rep(2.3, 3))
  expect_identical(unique(out$level), 0.95)
  expect_identical(unique(out$withinUpper), 2)
})

test_that("a person that is not a list fails in its own row", {
  odd <- modifyList(known_person(1, 0.5), list(within = 2))
  expect_warning(out <- runCohort(list(known_person(1, 0.5), 1:3, odd), progress = FALSE),
                 class = "tarnwick_cohort_warning")
  expect_identical(out$status, c("ok", "error: a person must be a list of the fourteen model inputs",
                                 "error: `within` must be NULL or c(a, b) with a <= b"))
  expect_identical(out$trueShift, c(2.3, NA, 2.3))
  expect_identical(out$withinLower, rep(NA_real_, 3))
})

test_that("integration trouble of a person stays in its row", {
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  persons <- list(zero, known_person(1, 0.5))
  expect_warning(out <- runCohort(persons, progress = FALSE, engine = "reference"),
                 class = "tarnwick_cohort_warning")
  expect_identical(out$id, 1:2)
  expect_identical(out$status, c(
    "normalising constant is zero: the weight underflows on the whole interval", "ok"))
  expect_identical(out$normConst[1], 0)
  # the engine works on the log scale: the same person is summarised
  out <- runCohort(persons, progress = FALSE)
  expect_identical(out$status, c("ok", "ok"))
  expect_identical(out$normConst[1], 0)
  expect_true(is.finite(out$logNormConst[1]))
})

test_that("an empty cohort gives an empty frame of the same columns", {
  out <- runCohort(list(), progress = FALSE)
  expect_identical(nrow(out), 0L)
  expect_identical(names(out)[c(1, ncol(out))], c("id", "statusCode"))
})

test_that("summary columns made where the chunks ran land at their persons' rows", {
  # rows of every kind: summarised, failed, lost with its chunk
  rows <- c(lapply(cohort_persons(), tarnwick:::cohortRow),
            list(tarnwick:::failedRow("worker failure: gone"), tarnwick:::cohortRow("x")))
  ids <- c("a", "b", "c", "d", "e")
  serial <- tarnwick:::summaryColumns(ids, rows)
  expect_identical(serial$status[4], "error: worker failure: gone")
  piece <- function(at) list(at = at, columns = tarnwick:::summaryCells(rows[at]))
  # pieces in the order the chunks came back; the persons of no piece (read
  # back from a checkpoint, or of a lost chunk) are made here
  cases <- list(
    none = list(),
    all = list(piece(1:5)),
    reversed = list(piece(4:5), piece(2:3), piece(1L)),
    gaps = list(piece(5L), piece(c(1L, 3L))),
    scattered = list(piece(c(4L, 2L))))
  for (name in names(cases)) {
    placed <- tarnwick:::summaryColumns(ids, structure(rows, cells = cases[[name]]))
    expect_identical(placed, serial, label = name)
  }
  empty <- tarnwick:::summaryColumns(character(), structure(list(), cells = list()))
  expect_identical(empty, serial[0, ])
})

test_that("the calling session's own work is done once, before any chunk is taken in", {
  persons <- rep(list(known_person(1, 0.5)), 5)
  source <- tarnwick:::personSource(persons)
  # the number of chunks taken in when meanwhile() ran, once per run
  taken <- function(source, ...) {
    saved <- 0L
    seen <- integer()
    tarnwick:::runChunks(source, tarnwick:::cohortRow, list(), FALSE, chunkSize = 2,
                         save = function(at, rows, columns) saved <<- saved + 1L,
                         meanwhile = function() seen <<- c(seen, saved), ...)
    seen
  }
  expect_identical(taken(source), 0L)
  expect_identical(taken(tarnwick:::personSource(list())), 0L)
  skip_unless_slow()
  skip_on_os("windows")
  old <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old))
  expect_identical(taken(source), 0L)
})

test_that("every plan and both shorthands give the rows of a serial run", {
  skip_unless_slow()
  persons <- c(cohort_persons(), list(narrow = narrow_person(), other = known_person(3, 0.2)),
               simulated_persons(20))
  serial <- suppressWarnings(runCohort(persons, level = 0.9))
  skip_on_os("windows")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  # the rows, the persons the progress counted, and the plan left after the run
  run <- function(...) {
    done <- 0
    w <- expect_warning(out <- withCallingHandlers(
      runCohort(persons, level = 0.9, ...),
      progression = function(p) if (p$type == "update") done <<- done + p$amount),
      class = "tarnwick_cohort_warning")
    list(rows = out, done = done, plan = future::plan())
  }
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set_lib <- lib_path_setter()
  if (!nzchar(system.file(package = "tarnwick", lib.loc = c(.Library.site, .Library)))) {
    parallel::clusterCall(cl, set_lib, .Library)
    expect_input_error(runCohort(persons, cluster = cl), paste0(
      "tarnwick cannot be loaded on cluster workers 1, 2; give them its library, e.g. ",
      "parallel::clusterCall(cluster, function(lib) .libPaths(lib), .libPaths())"))
  }
  parallel::clusterCall(cl, set_lib, .libPaths())
  plans <- list(sequential = list(future::sequential),
                multisession = list(future::multisession, workers = 2),
                multicore = list(future::multicore, workers = 2),
                cluster = list(future::cluster, workers = cl))
  before <- future::plan()
  on.exit(future::plan(before), add = TRUE, after = FALSE)
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    set <- future::plan()
    got <- run(chunkSize = 3)
    expect_identical(got$rows, serial, label = name)
    expect_equal(got$done, length(persons), label = name)
    expect_identical(got$plan, set, label = name)
  }
  # the shorthands put back the plan they found; without them plan() is left alone
  future::plan(future::multisession, workers = 2)
  set <- future::plan()
  for (got in list(run(cores = 2), run(cluster = cl))) {
    expect_identical(got$rows, serial)
    expect_identical(got$plan, set)
  }
  # a plan set again would have new workers
  workers <- function() future::value(future::future(Sys.getpid()))
  pids <- workers()
  expect_identical(run()$rows, serial)
  expect_identical(workers(), pids)
  expect_identical(unlist(parallel::clusterCall(cl, function() 1)), c(1, 1))
})

test_that("progress goes to progressr's handlers, and nowhere without them", {
  persons <- simulated_persons(4)
  expect_silent(runCohort(persons))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  shown <- capture.output(progressr::with_progress(runCohort(persons, chunkSize = 1),
                                                   handlers = progressr::handler_txtprogressbar(
                                                     style = 3, file = stdout())))
  expect_match(paste(shown, collapse = ""), "100%", fixed = TRUE)
  expect_silent(runCohort(persons, progress = FALSE))
})

test_that("bad arguments of a cohort run stop with a classed error", {
  cases <- list(
    list(quote(runCohort(data.frame(a = 1))), paste0(
      "a table run needs the persons and the model as well: runCohort(measurements, persons, ",
      "model)")),
    list(quote(runCohort(1:3)),
         "`x` must be built persons: buildCohort()'s result, or a list of persons"),
    list(quote(runCohort(list(), cores = 0)), "`cores` must be a whole number of at least 1"),
    list(quote(runCohort(list(), cores = 1.5)), "`cores` must be a whole number of at least 1"),
    list(quote(runCohort(list(), progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(runCohort(list(), cluster = list())), "`cluster` must be a cluster of package parallel"),
    list(quote(runCohort(list(), checkpoint = NA_character_)),
         "`checkpoint` must be NULL or the path of a file"),
    list(quote(runCohort(list(), checkpoint = c("a", "b"))),
         "`checkpoint` must be NULL or the path of a file"),
    list(quote(runCohort(list(), chunkSize = 0)),
         "`chunkSize` must be NULL or a whole number of at least 1"),
    list(quote(runCohort(list(), chunkSize = 2.5)),
         "`chunkSize` must be NULL or a whole number of at least 1")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("a wrong argument for every person stops once, before any person runs", {
  persons <- rep(list(known_person(1, 0.5)), 3)
  cases <- list(
    list(quote(runCohort(persons, progress = TRUE, level = c(0.5, 0.95))),
         "`level` must be a number between 0 and 1"),
    list(quote(runCohort(persons, progress = TRUE, within = c(3, 1))),
         "`within` must be NULL or c(a, b) with a <= b"),
    list(quote(runCohort(persons, progress = TRUE, relTol = -1)), "`relTol` must be a positive number"),
    list(quote(runCohort(persons, progress = TRUE, lower = "0")), "`lower` must be a finite number"),
    list(quote(runCohort(persons, progress = TRUE, lower = 5, upper = 1)),
         "`lower` and `upper` must be finite numbers with lower < upper"),
    list(quote(runCohort(persons, progress = TRUE, levl = 0.9)), paste0(
      "summarisePosterior() has no argument \"levl\"; its arguments are \"lower\", \"upper\", ",
      "\"level\", \"within\", \"relTol\", \"engine\"")),
    list(quote(runCohort(persons, 1, NULL, TRUE, "fast", 0.9)),
         "arguments in `...` are passed to summarisePosterior() and must be named"),
    list(quote(runCohort(c(persons, list(modifyList(persons[[1]], list(diagnosis = "2014-01-01")))),
                         progress = TRUE)),
         "person 4: `diagnosis` is not one Date"))
  for (case in cases) {
    progress <- 0
    withCallingHandlers(expect_input_error(eval(case[[1]]), case[[2]]),
                        message = function(m) progress <<- progress + 1)
    expect_identical(progress, 0)
  }
})

test_that("persons outside the data the model was fitted on are counted once and marked", {
  set.seed(3)
  model <- exampleModel()
  sim <- simulateCohort(model, 4, age = c(30, 40), calendar = c(10, 12), visits = 3L)
  meas <- sim$measurements
  # person 4 is older than every seroconverter, person 3 followed longer
  meas$age[meas$id == 4] <- meas$age[meas$id == 4] + 40
  meas$time[meas$id == 3] <- meas$time[meas$id == 3] + 20
  fitted <- model
  fitted$ranges <- list(age = c(20, 64), calendar = c(2, 22), time = c(0, 18))
  w <- expect_warning(cohort <- buildCohort(meas, sim$persons, fitted, ranges = NULL),
                      class = "tarnwick_extrapolation_warning")
  expect_identical(conditionMessage(w), paste0(
    "2 persons of 4 lie outside the data the model was fitted on (ages 20 to 64, calendar ",
    "times 2 to 22 years since 2000, times since infection up to 18 years): their estimates ",
    "extrapolate; they are marked in column `extrapolated` of runCohort()"))
  out <- suppressWarnings(runCohort(cohort, progress = FALSE))
  expect_identical(out$extrapolated, c(FALSE, FALSE, TRUE, TRUE))
  w <- expect_warning(buildCohort(meas[meas$id != 3, ], sim$persons[sim$persons$id != 3, ],
                                  fitted, ranges = NULL), class = "tarnwick_extrapolation_warning")
  expect_match(conditionMessage(w), "^1 person of 3 lies outside the data")
  # a hand-made model has no ranges: no word, no column
  expect_silent(plain <- buildCohort(meas, sim$persons, model, ranges = NULL))
  expect_null(plain[[1]]$extrapolated)
})

test_that("the cohort builder makes the persons and problems of the person-by-person build", {
  # built-cohort.rds: a cohort of 40 with a fault in each of 6 persons, and what
  # the builder made of it when it checked and built one person at a time
  # (fixtures/make-built-cohort.R)
  x <- readRDS(test_path("fixtures", "built-cohort.rds"))
  warnings <- character()
  built <- withCallingHandlers(
    buildCohort(x$measurements, x$persons, exampleModel(), ranges = NULL, onError = "drop"),
    warning = function(w) {
      warnings[[class(w)[1]]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
  expect_identical(warnings, c(
    tarnwick_duplicate_warning = "1 exact duplicate measurement row dropped: row 288 (person 13)",
    tarnwick_problems_warning = paste0(
      "5 persons (20 measurement rows) left out for 5 problems; the table of problems is ",
      "attr(, \"problems\") of the result")))
  expect_identical(built, x$built)
})
