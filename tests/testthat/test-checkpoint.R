# Rows of a chunk as the checkpoint stores them: any list serves.
chunk <- function(at) lapply(at, function(i) list(value = i * 1.5, status = "ok"))

test_that("a checkpoint gives back its chunks and drops a torn or damaged last record", {
  path <- tempfile()
  store <- tarnwick:::openCheckpoint(path, 6L, "run 1")
  expect_identical(store$rows, vector("list", 6))
  store$save(c(2L, 5L), chunk(c(2, 5)))
  store$save(1L, chunk(1))
  intact <- readBin(path, "raw", file.size(path))
  last <- tarnwick:::frameRecord(list(at = c(3L, 4L), rows = chunk(3:4)))
  damaged <- last
  damaged[length(damaged) - 3L] <- xor(damaged[length(damaged) - 3L], as.raw(1))
  checksum <- last
  checksum[9:12] <- as.raw(0)
  tails <- list(marker = last[1:2], head = last[1:20], payload = last[-length(last)],
                damaged = damaged, checksum = checksum, zeros = raw(length(last)))
  want <- vector("list", 6)
  want[c(2, 5, 1)] <- chunk(c(2, 5, 1))
  for (name in names(tails)) {
    writeBin(c(intact, tails[[name]]), path)
    store <- tarnwick:::openCheckpoint(path, 6L, "run 1")
    expect_identical(store$rows, want, label = name)
    expect_identical(readBin(path, "raw", file.size(path) + 1), intact, label = name)
  }
  store$save(c(3L, 4L), chunk(3:4))
  want[3:4] <- chunk(3:4)
  expect_identical(tarnwick:::openCheckpoint(path, 6L, "run 1")$rows, want)
})

test_that("a checkpoint of another run or no checkpoint at all is refused", {
  path <- tempfile()
  tarnwick:::openCheckpoint(path, 3L, "run 1")$save(1L, chunk(1))
  expect_input_error(tarnwick:::openCheckpoint(path, 3L, "run 2"),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
  expect_input_error(tarnwick:::openCheckpoint(path, 4L, "run 1"),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
  other <- tempfile()
  writeLines("id,mean", other)
  expect_input_error(tarnwick:::openCheckpoint(other, 3L, "run 1"),
                     paste("`checkpoint` is not a checkpoint file of runCohort:", other))
  expect_identical(readLines(other), "id,mean")
})

test_that("a resumed run reads back what is done, runs the rest and returns the whole table", {
  persons <- simulated_persons(12, seed = 5)
  clean <- runCohort(persons)
  path <- tempfile()
  first <- runCohort(persons, checkpoint = path, chunkSize = 5)
  expect_identical(first, clean)
  # a crash while the third chunk was written: the first two are kept
  records <- tarnwick:::readRecords(readBin(path, "raw", file.size(path)))
  expect_length(records$records, 4)
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 10)], path)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  ran <- 0
  resumed <- withCallingHandlers(runCohort(persons, checkpoint = path),
                                 progression = function(p) if (p$type == "update") {
                                   ran <<- ran + p$amount
                                 })
  expect_identical(resumed, clean)
  expect_identical(ran, 2)
  expect_identical(runCohort(persons, checkpoint = path), clean)
  expect_identical(sort(unlist(checkpoint_records(path)$at)), 1:12)
  expect_input_error(runCohort(persons, checkpoint = path, level = 0.9),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
  expect_input_error(runCohort(persons, checkpoint = path, engine = "reference"),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
  expect_input_error(runCohort(rev(persons), checkpoint = path),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
})

test_that("a resumed run with draws gives the draws of an uninterrupted one under the same seed", {
  persons <- simulated_persons(6, seed = 7)
  set.seed(9)
  clean <- runCohort(persons, draws = 3)
  path <- tempfile()
  set.seed(9)
  runCohort(persons, draws = 3, checkpoint = path, chunkSize = 4)
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 10)], path)
  set.seed(9)
  resumed <- runCohort(persons, draws = 3, checkpoint = path)
  expect_identical(resumed, clean)
  expect_identical(cohortDraws(resumed), cohortDraws(clean))
  expect_input_error(runCohort(persons, draws = 3, checkpoint = path),
                     paste("`checkpoint` holds a run of other persons or arguments:", path))
})
