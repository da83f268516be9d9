# Runs from the measurement and person tables: each chunk's persons built in
# its worker, the table that of a run of the persons built beforehand.

# Twelve simulated persons with dates of diagnosis and arrival, as tables.
table_cohort <- function(n = 12, seed = 5) {
  set.seed(seed)
  simulateCohort(exampleModel(), n, arrival = c(0, 6))
}

# The run of the built persons and the run from the tables with the same
# arguments and seed, their warnings muffled; the built persons' run has the
# checkpoint `<checkpoint>-built`.
both_runs <- function(sim, ..., checkpoint = NULL) {
  model <- exampleModel()
  built <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
  set.seed(11)
  a <- suppressWarnings(runCohort(built, progress = FALSE, ...,
                                  checkpoint = if (!is.null(checkpoint)) paste0(checkpoint, "-built")))
  set.seed(11)
  b <- suppressWarnings(runCohort(sim$measurements, sim$persons, model,
                                  build = list(ranges = NULL), progress = FALSE, ...,
                                  checkpoint = checkpoint))
  list(built = a, tables = b)
}

# Cuts the last record of a checkpoint short, as a crash while writing it would.
tear_last_record <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 10)], path)
}

expect_same_runs <- function(runs, label) {
  expect_identical(as.data.frame(runs$tables), as.data.frame(runs$built), label = label)
  expect_identical(cohortDraws(runs$tables), cohortDraws(runs$built), label = label)
}

test_that("a run from the tables gives the table of the built persons' run", {
  sim <- table_cohort()
  cases <- list(plain = list(), draws = list(draws = 3),
                settings = list(level = 0.8, within = c(0, 2), engine = "reference"),
                chunks = list(chunkSize = 5, draws = 2))
  for (name in names(cases)) expect_same_runs(do.call(both_runs, c(list(sim), cases[[name]])), name)
  # a checkpoint, torn in its last record and resumed
  path <- tempfile()
  first <- both_runs(sim, draws = 2, chunkSize = 5, checkpoint = path)
  expect_same_runs(first, "checkpoint")
  tear_last_record(path)
  tear_last_record(paste0(path, "-built"))
  resumed <- both_runs(sim, draws = 2, checkpoint = path)
  expect_same_runs(resumed, "resumed")
  expect_identical(sort(unlist(checkpoint_records(path)$at)), 1:12)
  # the fingerprint is of the tables: other rows, or the built persons, are another run
  other <- sim
  other$measurements$value[1] <- other$measurements$value[1] + 0.1
  built <- buildCohort(sim$measurements, sim$persons, exampleModel(), ranges = NULL)
  message <- paste("`checkpoint` holds a run of other persons or arguments:", path)
  expect_input_error(runCohort(other$measurements, other$persons, exampleModel(), draws = 2,
                               build = list(ranges = NULL), checkpoint = path), message)
  expect_input_error(runCohort(built, draws = 2, checkpoint = path), message)
  expect_input_error(runCohort(sim$measurements, sim$persons, exampleModel(), draws = 2,
                               checkpoint = path), message)
})

test_that("on two background sessions, with a checkpoint and draws, the tables give the same", {
  skip_unless_slow()
  skip_on_os("windows")
  sim <- table_cohort(40, seed = 8)
  expect_same_runs(both_runs(sim, cores = 2, draws = 2), "cores = 2")
  path <- tempfile()
  expect_same_runs(both_runs(sim, cores = 2, draws = 2, checkpoint = path), "checkpoint")
  tear_last_record(path)
  tear_last_record(paste0(path, "-built"))
  expect_same_runs(both_runs(sim, cores = 2, draws = 2, checkpoint = path), "resumed")
})

test_that("a person that cannot be built gets its problems in its row; the others run", {
  sim <- table_cohort(5, seed = 3)
  meas <- sim$measurements
  persons <- sim$persons
  meas$value[which(meas$id == 2)[2]] <- NA
  persons$region[4] <- "north"
  # a person that preparing left out, with its problem carried on the measurements
  meas <- meas[meas$id != 5, ]
  attr(meas, "problems") <- data.frame(person = "5", row = "9", column = "date", value = "x",
                                       problem = "the date is not a date")
  model <- exampleModel()
  w <- expect_warning(out <- runCohort(meas, persons, model, build = list(ranges = NULL),
                                       progress = FALSE), class = "tarnwick_cohort_warning")
  expect_identical(conditionMessage(w), "3 of 5 persons did not complete cleanly; see column status")
  row <- rownames(meas)[which(meas$id == 2)[2]]
  expect_identical(out$status[2:5], c(
    sprintf("error: column \"value\" has a non-finite value in row %s", row), "ok",
    "error: column \"region\" has unknown level \"north\"; levels are \"west\", \"east\", \"south\"",
    "error: the date is not a date"))
  expect_identical(as.character(out$statusCode), c("ok", "error", "ok", "error", "error"))
  expect_identical(out$id, 1:5)
  expect_identical(out$region, c(persons$region[1:3], "north", persons$region[5]))
  built <- suppressWarnings(buildCohort(meas, persons, model, ranges = NULL, onError = "drop"))
  clean <- runCohort(built, progress = FALSE)
  expect_identical(as.data.frame(out)[c(1, 3), names(clean)], as.data.frame(clean),
                   ignore_attr = "row.names")
})

test_that("faults of the tables as wholes stop once, before any person runs", {
  sim <- table_cohort(3, seed = 2)
  meas <- sim$measurements
  persons <- sim$persons
  model <- exampleModel()
  twice <- persons[c(1, 2, 2, 3), ]
  stray <- rbind(meas, transform(meas[1, ], id = 9L))
  text <- transform(persons, diagnosis = as.character(diagnosis))
  cases <- list(
    list(quote(runCohort(meas, persons, model, build = list(onError = "drop"))), paste0(
      "`build` must be a list of arguments of buildCohort(): \"lower\", \"upper\", ",
      "\"infectionAge\", \"ranges\"")),
    list(quote(runCohort(meas, persons, model, build = list(lower = 3, upper = 1))),
         "`lower` and `upper` must be numbers with 0 <= lower < upper"),
    list(quote(runCohort(meas, persons, list())), "not a tarnwick model object"),
    list(quote(runCohort(meas[-2], persons, model)), "`measurements` lack column \"marker\""),
    list(quote(runCohort(meas, persons[-2], model)), "`persons` lack column \"gender\""),
    list(quote(runCohort(meas, text, model)), paste0(
      "column \"diagnosis\" of `persons` is not a Date; as.Date() makes one from text such as ",
      "\"2014-06-30\"")),
    list(quote(runCohort(meas, twice, model)),
         "person 2: rows 2 and 2.1 of `persons` hold the same person"),
    list(quote(runCohort(stray, persons, model)), "person 9: no row in `persons`"),
    list(quote(runCohort(meas, persons, model, draws = -1)),
         "`draws` must be a whole number of at least 0"),
    list(quote(runCohort(meas, persons, model, level = 2)),
         "`level` must be a number between 0 and 1"))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  for (case in cases) {
    progress <- 0
    withCallingHandlers(expect_input_error(eval(case[[1]]), case[[2]]),
                        progression = function(p) progress <<- progress + 1)
    expect_identical(progress, 0, label = case[[2]])
  }
})

test_that("the methods of a result give the same on a table run, which keeps no persons", {
  runs <- both_runs(table_cohort(), draws = 4)
  expect_null(attr(runs$tables, "persons"))
  expect_identical(names(attr(runs$tables, "tables"))[1:4],
                   c("measurements", "persons", "model", "build"))
  seeded <- function(f) function(x) {
    set.seed(3)
    f(x)
  }
  on_device <- function(which) function(x) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(x, which = which)
  }
  methods <- list(
    print = function(x) utils::capture.output(print(x)),
    summary = function(x) utils::capture.output(print(summary(x))),
    `summary by` = seeded(function(x) summary(x, by = "gender")),
    groupTable = seeded(function(x) groupTable(x, by = "region", n = 200L)),
    addBands = seeded(function(x) groupTable(addBands(x), by = "yearsSinceArrival", n = 200L)),
    delayDistribution = function(x) delayDistribution(x, by = "trans", points = 21L),
    cohortInfections = function(x) cohortInfections(x),
    cohortDraws = cohortDraws,
    `as.data.frame` = as.data.frame,
    `[` = function(x) x[2:3, c("id", "median")],
    `plot intervals` = on_device("intervals"),
    `plot infections` = on_device("infections"))
  for (name in names(methods)) {
    expect_identical(methods[[name]](runs$tables), methods[[name]](runs$built), label = name)
  }
})
