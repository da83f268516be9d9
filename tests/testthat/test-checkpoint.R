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

test_that("a torn record in the middle is skipped and the records after it are kept", {
  path <- tempfile()
  tarnwick:::openCheckpoint(path, 6L, "run 1")$close()
  header <- readBin(path, "raw", file.size(path))
  record <- function(at) tarnwick:::frameRecord(list(at = at, rows = chunk(at)))
  first <- record(1:2)
  middle <- record(3L)
  last <- record(5:6)
  damaged <- middle
  damaged[60] <- xor(damaged[60], as.raw(1))
  # marker bytes inside a torn payload must not be taken for a record
  marked <- c(middle[1:50], tarnwick:::recordMarker, as.raw(1:3))
  tears <- list(cut = middle[1:30], payload = middle[-length(middle)], damaged = damaged,
                marked = marked, twice = c(middle[1:20], middle[1:45]))
  want <- vector("list", 6)
  want[c(1:2, 5:6)] <- chunk(c(1:2, 5:6))
  for (name in names(tears)) {
    writeBin(c(header, first, tears[[name]], last), path)
    store <- tarnwick:::openCheckpoint(path, 6L, "run 1")
    store$close()
    expect_identical(store$rows, want, label = name)
    expect_identical(readBin(path, "raw", file.size(path) + 1), c(header, first, last),
                     label = name)
  }
})

test_that("the settings in force make the run, not how they were given", {
  persons <- simulated_persons(3, seed = 2)
  print_of <- function(...) tarnwick:::runFingerprint(persons, list(...))
  base <- print_of(engine = "fast")
  same <- list(print_of(engine = "fast", level = 0.95),
               print_of(relTol = 1e-8, engine = "fast", level = 0.95),
               print_of(engine = "fast", relTol = 1e-8))
  for (p in same) expect_identical(!!p, base)
  expect_identical(print_of(engine = "fast", lower = 0L, upper = 15),
                   print_of(engine = "fast", lower = 0, upper = 15L))
  other <- list(print_of(engine = "fast", level = 0.9), print_of(engine = "fast", relTol = 1e-6),
                print_of(engine = "fast", within = NULL), print_of(engine = "reference"),
                print_of(engine = "fast", lower = 0))
  for (p in other) expect_false(identical(!!p, base))
  path <- tempfile()
  clean <- runCohort(persons, checkpoint = path, progress = FALSE)
  resumed <- runCohort(persons, checkpoint = path, level = 0.95, relTol = 1e-8)
  expect_identical(as.data.frame(resumed), as.data.frame(clean))
})

test_that("a checkpoint that cannot be written is an input error before any person runs", {
  persons <- simulated_persons(2, seed = 3)
  ran <- 0
  counting <- function(expr) {
    old <- options(progressr.enable = TRUE)
    on.exit(options(old))
    withCallingHandlers(expr, progression = function(p) ran <<- ran + 1)
  }
  missing <- file.path(tempfile(), "cohort.checkpoint")
  expect_input_error(counting(runCohort(persons, checkpoint = missing)),
                     paste("`checkpoint` is in a directory that does not exist:", dirname(missing)))
  dir <- tempfile()
  dir.create(dir)
  if (Sys.info()[["effective_user"]] == "root") {
    # root writes through permissions: a read-only mount instead
    mounted <- system2("mount", c("-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", dir),
                       stdout = FALSE, stderr = FALSE) == 0
    skip_if_not(mounted, "cannot mount a read-only file system")
    on.exit(system2("umount", dir), add = TRUE)
  } else {
    Sys.chmod(dir, "0555")
    on.exit(Sys.chmod(dir, "0755"), add = TRUE)
  }
  path <- file.path(dir, "cohort.checkpoint")
  cond <- condition_of(counting(runCohort(persons, checkpoint = path)))
  expect_s3_class(cond, "tarnwick_input_error")
  expect_match(conditionMessage(cond), paste0("^`checkpoint` cannot be written: ", path, " \\("))
  expect_identical(ran, 0)
  expect_false(file.exists(path))
})

test_that("a failed write is an error, and the checks see a full device", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  cond <- condition_of(tarnwick:::writeChecked(function() file("/dev/full", "ab", raw = TRUE),
                                                         raw(10)))
  expect_match(conditionMessage(cond), "No space left on device", fixed = TRUE)
  path <- tempfile()
  tarnwick:::openCheckpoint(path, 2L, "run 1")$close()
  bytes <- readBin(path, "raw", file.size(path))
  expect_s3_class(tarnwick:::replaceFile("/dev/full/x", raw(10)), "error")
  expect_identical(readBin(path, "raw", file.size(path) + 1), bytes)
})

test_that("a full disk stops the run saying what is saved, and loses nothing", {
  skip_on_os(c("windows", "mac"))
  skip_if_not(Sys.info()[["effective_user"]] == "root", "mounting a small file system needs root")
  dir <- tempfile()
  dir.create(dir)
  mounted <- system2("mount", c("-t", "tmpfs", "-o", "size=256k", "tmpfs", dir),
                     stdout = FALSE, stderr = FALSE) == 0
  skip_if_not(mounted, "cannot mount a small file system")
  on.exit(system2("umount", dir))
  persons <- simulated_persons(40, seed = 6)
  clean <- runCohort(persons, progress = FALSE)
  path <- file.path(dir, "cohort.checkpoint")
  filler <- file.path(dir, "filler")
  # two pages: room for the header and a few of the ten chunks (1.4 kB each)
  writeBin(raw(248 * 1024), filler)
  cond <- condition_of(suppressWarnings(runCohort(persons, checkpoint = path, chunkSize = 4)))
  expect_s3_class(cond, "tarnwick_checkpoint_error")
  kept <- checkpoint_records(path)
  saved <- length(unlist(kept$at))
  expect_gt(saved, 0)
  expect_lt(saved, 40)
  expect_match(conditionMessage(cond), paste0(
    "^cannot append to the checkpoint ", path, " \\(.*No space left on device.*\\); ", saved,
    " of 40 persons are saved in it, and a run with the same file once it can be written runs ",
    "the others$"))
  before <- readBin(path, "raw", file.size(path))
  # still full: the resume cannot drop a torn record or append, and keeps every record
  cond <- condition_of(suppressWarnings(runCohort(persons, checkpoint = path, chunkSize = 4)))
  expect_s3_class(cond, "tarnwick_checkpoint_error")
  expect_identical(readBin(path, "raw", length(before)), before)
  expect_identical(checkpoint_records(path)$at, kept$at)
  unlink(filler)
  expect_identical(runCohort(persons, checkpoint = path, chunkSize = 4), clean)
  expect_true(checkpoint_records(path)$intact)
  expect_setequal(unlist(checkpoint_records(path)$at), 1:40)
})

test_that("a second run on a checkpoint in use stops, and the first loses nothing", {
  skip_unless_slow()
  skip_without_child_processes()
  file <- tempfile()
  pid_file <- tempfile()
  child <- checkpoint_child(file, pid_file)
  started <- wait_for(function() file.exists(pid_file) && file.exists(file) &&
                        length(checkpoint_records(file)$at) >= 2, 60)
  expect_true(started)
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL))
  base <- simulated_persons(20, seed = 4)
  persons <- rep(base, 10)
  expect_input_error(runCohort(persons, engine = "reference", checkpoint = file),
                     paste0("`checkpoint` is in use by another run of runCohort (its lock file ",
                            file, ".lock is held): ", file))
  clean <- runCohort(base, engine = "reference")
  # killed mid-write or not, the next run takes the file over and completes it
  tools::pskill(pid, tools::SIGKILL)
  expect_true(wait_for(function() !tools::pskill(pid, 0L), 30))
  kept <- checkpoint_records(file)
  expect_false(anyDuplicated(unlist(kept$at)) > 0)
  want <- as.data.frame(clean)[rep(1:20, 10), ]
  rownames(want) <- NULL
  expect_identical(as.data.frame(runCohort(persons, engine = "reference", checkpoint = file)),
                   want)
  expect_setequal(unlist(checkpoint_records(file)$at), 1:200)
})
