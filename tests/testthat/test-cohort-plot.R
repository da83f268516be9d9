# Pictures of a cohort run: the caterpillar plot and the infections by year.

test_that("the caterpillar plot sorts the persons by median, with their true shifts", {
  model <- exampleModel()
  set.seed(4)
  sim <- simulateCohort(model, 15)
  cohort <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
  cohort[[2]]$priorDesign <- matrix(1, 1, 2)
  est <- suppressWarnings(runCohort(cohort, progress = FALSE))
  d <- png_of("cohort-intervals", plot(est, which = "intervals"))
  expect_null(d$infections)
  ok <- est$status == "ok"
  o <- order(est$median[ok])
  expect_identical(d$intervals$id, est$id[ok][o])
  expect_identical(d$intervals$rank, seq_len(sum(ok)))
  expect_false(is.unsorted(d$intervals$median))
  expect_identical(d$intervals[c("median", "ciLower", "ciUpper")],
                   as.data.frame(est)[ok, c("median", "ciLower", "ciUpper")][o, ], ignore_attr = TRUE)
  expect_identical(d$intervals$trueShift, sim$persons$trueShift[ok][o])
  # without true shifts nothing is marked
  est <- runCohort(lapply(cohort[-2], function(p) p[names(p) != "trueShift"]), progress = FALSE)
  d <- png_of("cohort-intervals-no-truth", plot(est, which = "intervals", main = "no truth"))
  expect_true(all(is.na(d$intervals$trueShift)))
})

test_that("the infections by year are the sum of the persons' posteriors", {
  # Closed form: the posterior of known_person() does not depend on the
  # calendar time, so persons diagnosed at calendar times 14.5 and 11.25
  # (years of 365.25 days since 2000-01-01) have the distribution function of
  # known_answer() at the shifts of the bins' ends. Band: 1e-4 (absolute) per
  # bin; the bins add up to the persons counted within 1e-9.
  a <- known_person(1.5, 2)
  a$interval <- c(lower = 0, upper = 10)
  b <- a
  b$cd4Data$Calendar <- b$vlData$Calendar <- 11.25
  b$trueShift <- 1
  want <- known_answer(a, 0, 10)
  est <- runCohort(list(a = a, b = b), progress = FALSE)
  d <- png_of("cohort-infections", plot(est, which = "infections"))$infections
  expect_identical(attr(d, "persons"), 2L)
  expect_identical(d$to - d$from, rep(1, nrow(d)))
  expect_identical(range(d$from, d$to), c(2001, 2015))
  diagnosed <- as.Date("2000-01-01") + c(14.5, 11.25) * 365.25
  cdf <- function(w) want$cdf(pmin(10, pmax(0, w)))
  expected <- function(dx) {
    shift <- function(year) as.numeric(dx - as.Date(sprintf("%d-01-01", year))) / 365.25
    cdf(shift(d$from)) - cdf(shift(d$to))
  }
  expect_lt(max(abs(d$expected - expected(diagnosed[1]) - expected(diagnosed[2]))), 1e-4)
  expect_equal(sum(d$expected), 2, tolerance = 1e-9)
  expect_identical(d$diagnosed[d$from %in% c(2011, 2014)], c(1L, 1L))
  expect_identical(sum(d$diagnosed), 2L)
  # a's true shift is 2.3 (from the bundled person): infected in 2012, b in 2010
  expect_identical(d$from[d$trueInfected > 0], c(2010, 2012))
  # dates of diagnosis given, bins of two years
  given <- cohortInfections(est, width = 2, diagnosis = as.Date(c("2014-07-02", "2011-04-02")))
  expect_identical(given$to - given$from, rep(2, nrow(given)))
  expect_equal(sum(given$expected), 2, tolerance = 1e-9)
  expect_input_error(cohortInfections(est, width = 0), "`width` must be a positive number of years")
  expect_input_error(cohortInfections(est, diagnosis = 2014),
                     "`diagnosis` must be one Date per person")
  both <- png_of("cohort-both", plot(est, ask = FALSE))
  expect_identical(names(both), c("intervals", "infections"))
  failed <- suppressWarnings(runCohort(list(list()), progress = FALSE))
  expect_input_error(plot(failed, which = "intervals"), "no person of the cohort has summaries to plot")
  expect_input_error(cohortInfections(failed),
                     "no person of the cohort has summaries and a date of diagnosis")
})

test_that("grouped caterpillars, counts' intervals and the undiagnosed years", {
  model <- exampleModel()
  set.seed(8)
  sim <- simulateCohort(model, 24)
  est <- suppressWarnings(runCohort(buildCohort(sim$measurements, sim$persons, model,
                                                ranges = NULL), progress = FALSE))
  d <- png_of("cohort-intervals-by-region", plot(est, which = "intervals", by = "region"),
              height = 640)$intervals
  ok <- is.finite(est$median)
  expect_identical(d$group, sort(est$region[ok]))
  for (r in unique(d$group)) expect_false(is.unsorted(d$median[d$group == r]))
  # a row apart between groups
  expect_identical(d$rank, seq_len(sum(ok)) + match(d$group, unique(d$group)) - 1L)
  ci <- png_of("cohort-infections-truncation", plot(est, which = "infections"))$infections
  expect_true(all(ci$lower <= ci$expected & ci$expected <= ci$upper + 1))
  late <- attr(ci, "undiagnosed")
  last <- max(as.Date("2000-01-01") + (sim$measurements$calendar - sim$measurements$time) * 365.25)
  expect_equal(late[["to"]], tarnwick:::dateToYear(last), tolerance = 1e-9)
  expect_equal(late[["to"]] - late[["from"]], late[["delay"]])
  expect_equal(late[["delay"]], median(unlist(lapply(which(ok), function(i) {
    samplePosterior(attr(est, "persons")[[i]], 400)
  }))), tolerance = 0.05)
})
