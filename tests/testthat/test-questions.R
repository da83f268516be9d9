# Three persons with the bundled person's measurements, diagnosed on three dates;
# persons 1 and 2 arrived before their diagnosis, person 3 has no arrival date.
asked_cohort <- function(...) {
  one <- bundled_measurements()
  meas <- do.call(rbind, lapply(1:3, function(i) cbind(id = i, one)))
  cov <- data.frame(id = 1:3, gender = "male", region = "south", trans = "injecting",
                    diagnosis = as.Date(c("2014-07-01", "2015-03-10", "2013-11-20")),
                    arrival = as.Date(c("2012-07-01", "2014-09-01", NA)), ...)
  list(meas = meas, cov = cov)
}

test_that("an arrival date asks for infection before it, and the result dates the infection", {
  x <- asked_cohort(trueShift = c(1, 2, 3))
  cohort <- buildCohort(x$meas, x$cov, exampleModel())
  before <- as.numeric(x$cov$diagnosis - x$cov$arrival) / 365.25
  expect_identical(cohort[["1"]]$within, c(before[1], Inf))
  expect_null(cohort[["3"]]$within)
  out <- runCohort(cohort, progress = FALSE)
  expect_identical(names(out), c(
    "id", "gender", "region", "trans", "trueShift", "diagnosis", "arrival", "normConst", "mean",
    "median", "ciLower", "ciUpper", "prob", "relError", "logNormConst", "errorCode", "engine",
    "level", "withinLower", "withinUpper", "infectionDate", "infectionLower", "infectionUpper", "status",
    "statusCode"))
  expect_identical(out$id, 1:3)
  expect_identical(out$gender, rep("male", 3))
  expect_identical(out$trueShift, c(1, 2, 3))
  expect_identical(out$arrival, x$cov$arrival)
  expect_identical(out$withinLower, c(before[1:2], NA))
  expect_identical(out$withinUpper, c(Inf, Inf, NA))
  for (i in 1:2) {
    s <- summarisePosterior(cohort[[i]], within = c(before[i], Inf))
    expect_identical(out$prob[i], s$prob)
    # the posterior's 1 - prob quantile is the shift at arrival
    expect_equal(posteriorQuantiles(cohort[[i]], 1 - s$prob), c(before[i]), tolerance = 1e-6,
                 ignore_attr = TRUE)
  }
  expect_true(is.na(out$prob[3]))
  # infection date: diagnosis minus the median shift, the interval's ends swapped
  days <- function(w) round(w * 365.25)
  expect_identical(out$infectionDate, x$cov$diagnosis - days(out$median))
  expect_identical(out$infectionLower, x$cov$diagnosis - days(out$ciUpper))
  expect_identical(out$infectionUpper, x$cov$diagnosis - days(out$ciLower))
  expect_s3_class(out$infectionDate, "Date")
  expect_true(all(out$infectionLower <= out$infectionDate & out$infectionDate <= out$infectionUpper))
  # a range given for the whole cohort replaces each person's own
  all <- runCohort(cohort, progress = FALSE, within = c(0, 2), level = 0.9)
  expect_identical(all$withinLower, c(0, 0, 0))
  expect_identical(all$level, rep(0.9, 3))
  expect_identical(all$prob[1], summarisePosterior(cohort[[1]], within = c(0, 2), level = 0.9)$prob)
})

test_that("ranges from withinLower and withinUpper are each person's question", {
  x <- asked_cohort()
  x$cov$arrival <- NULL
  x$cov$withinLower <- c(0, 1, NA)
  x$cov$withinUpper <- c(2, Inf, NA)
  cohort <- buildCohort(x$meas, x$cov, exampleModel())
  expect_identical(lapply(cohort, `[[`, "within"), list(`1` = c(0, 2), `2` = c(1, Inf), `3` = NULL))
  out <- runCohort(cohort, progress = FALSE)
  expect_identical(out$prob[2], summarisePosterior(cohort[[2]], within = c(1, Inf))$prob)
  expect_identical(out$withinLower, c(0, 1, NA))
  expect_identical(out$withinUpper, c(2, Inf, NA))
})

test_that("questions that cannot be asked are problems or stop at once", {
  m <- exampleModel()
  x <- asked_cohort()
  rows <- asked_cohort()
  rows$cov$diagnosis[2] <- NA
  ranged <- asked_cohort()
  ranged$cov$arrival <- NULL
  ranged$cov$withinLower <- c(0, 3, NA)
  ranged$cov$withinUpper <- c(2, 1, 4)
  cases <- list(
    list(cov = rows$cov, msg = paste0(
      "person 2: column \"diagnosis\" is NA, so the arrival date 2014-09-01 gives no shift")),
    list(cov = ranged$cov, msg = paste0(
      "2 problems in 2 persons (all of them in the element `problems` of this condition):\n",
      "  person 2: columns \"withinLower\" and \"withinUpper\" give 3 and 1; they must be a <= b ",
      "(Inf for an open end), or both NA for no question\n",
      "  person 3: columns \"withinLower\" and \"withinUpper\" give NA and 4; they must be a <= b ",
      "(Inf for an open end), or both NA for no question")),
    list(cov = transform(x$cov, withinLower = 0, withinUpper = 1), msg = paste0(
      "`persons` give both \"arrival\" and \"withinLower\"/\"withinUpper\"; keep one question ",
      "per person")),
    list(cov = x$cov[names(x$cov) != "diagnosis"], msg = paste0(
      "`persons` have column \"arrival\" but no \"diagnosis\" (a Date): the shift at arrival ",
      "is the time from arrival to diagnosis")),
    list(cov = transform(x$cov[names(x$cov) != "arrival"], withinLower = 1),
         msg = "`persons` must have both \"withinLower\" and \"withinUpper\", or neither"),
    list(cov = transform(x$cov, arrival = as.character(arrival)), msg = paste0(
      "column \"arrival\" of `persons` is not a Date; as.Date() makes one from text such as ",
      "\"2014-06-30\"")),
    list(cov = transform(x$cov, trueShift = "2"),
         msg = "column \"trueShift\" of `persons` is not numeric"))
  for (case in cases) expect_input_error(buildCohort(x$meas, case$cov, m), case$msg)
})
