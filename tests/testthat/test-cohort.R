# Three persons: the bundled one, one with a known posterior and one whose
# prior row is too short for the library.
cohort_persons <- function() {
  broken <- bundled_person()
  broken$priorDesign <- matrix(1, 1, 2)
  list(bundled = bundled_person(), broken = broken, known = known_person(1.5, 2))
}

summary_row <- function(person, ...) {
  s <- summarisePosterior(person, ...)
  data.frame(s[c("normConst", "mean", "median", "ciLower", "ciUpper", "prob", "relError")],
             errorCode = s$errorCode, status = s$status)
}

test_that("a cohort gives one row per person, a failing person its error", {
  persons <- cohort_persons()
  w <- expect_warning(out <- runCohort(persons, progress = FALSE, within = c(0, 2)),
                      class = "tarnwick_cohort_warning")
  expect_identical(conditionMessage(w), "1 of 3 persons did not complete cleanly; see column status")
  expect_identical(names(out), c("id", "normConst", "mean", "median", "ciLower", "ciUpper", "prob",
                                 "relError", "errorCode", "status"))
  expect_identical(out$id, c("bundled", "broken", "known"))
  expect_identical(vapply(out, typeof, ""),
                   c(id = "character", normConst = "double", mean = "double", median = "double",
                     ciLower = "double", ciUpper = "double", prob = "double",
                     relError = "double", errorCode = "integer", status = "character"))
  for (i in c(1, 3)) {
    want <- summary_row(persons[[i]], within = c(0, 2))
    expect_identical(as.list(out[i, -1]), as.list(want))
  }
  with_dependency_wording("RcppArmadillo", expect_identical(
    out$status[2], "error: Mat::operator(): index out of bounds"))
  expect_true(all(is.na(out[2, 2:9])))
})

test_that("integration trouble of a person stays in its row", {
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  expect_warning(out <- runCohort(list(zero, known_person(1, 0.5)), progress = FALSE),
                 class = "tarnwick_cohort_warning")
  expect_identical(out$id, 1:2)
  expect_identical(out$status, c(
    "normalising constant is zero: the weight underflows on the whole interval", "ok"))
  expect_identical(out$normConst[1], 0)
})

test_that("an empty cohort gives an empty frame of the same columns", {
  out <- runCohort(list(), progress = FALSE)
  expect_identical(nrow(out), 0L)
  expect_identical(names(out)[c(1, 10)], c("id", "status"))
})

test_that("forked cores and a socket cluster give the rows of a serial run", {
  persons <- c(cohort_persons(), list(narrow = narrow_person(), other = known_person(3, 0.2)))
  serial <- suppressWarnings(runCohort(persons, progress = FALSE, level = 0.9))
  skip_on_os("windows")
  expect_warning(forked <- runCohort(persons, cores = 2, progress = FALSE, level = 0.9),
                 class = "tarnwick_cohort_warning")
  expect_identical(forked, serial)

  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  set_lib <- tarnwick:::libPathSetter()
  if (!nzchar(system.file(package = "tarnwick", lib.loc = c(.Library.site, .Library)))) {
    parallel::clusterCall(cl, set_lib, .Library)
    expect_input_error(runCohort(persons, cluster = cl), paste0(
      "tarnwick cannot be loaded on cluster workers 1, 2; give them its library, e.g. ",
      "parallel::clusterCall(cluster, function(lib) .libPaths(lib), .libPaths())"))
  }
  parallel::clusterCall(cl, set_lib, .libPaths())
  expect_warning(clustered <- runCohort(persons, cluster = cl, progress = FALSE, level = 0.9),
                 class = "tarnwick_cohort_warning")
  expect_identical(clustered, serial)
})

test_that("progress is reported after every chunk", {
  persons <- rep(list(known_person(1, 0.5)), 3)
  msgs <- character()
  out <- withCallingHandlers(runCohort(persons, progress = TRUE),
                             message = function(m) {
                               msgs <<- c(msgs, conditionMessage(m))
                               invokeRestart("muffleMessage")
                             })
  expect_identical(msgs, c("runCohort: 1 of 3 persons done\n", "runCohort: 2 of 3 persons done\n",
                           "runCohort: 3 of 3 persons done\n"))
  expect_identical(out$status, rep("ok", 3))
})

test_that("bad arguments of a cohort run stop with a classed error", {
  cases <- list(
    list(quote(runCohort(data.frame(a = 1))), "`persons` must be a list of persons"),
    list(quote(runCohort(list(), cores = 0)), "`cores` must be a whole number of at least 1"),
    list(quote(runCohort(list(), cores = 1.5)), "`cores` must be a whole number of at least 1"),
    list(quote(runCohort(list(), progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(runCohort(list(), cluster = list())), "`cluster` must be a cluster of package parallel")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})
