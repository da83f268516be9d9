# The result of a cohort run: its class, short print, summary and plain table.

# Two exponential posteriors of rate 2 on [0, 30] (mean 1/2, median
# log(2) / 2, 95% interval -log(0.975) / 2 to -log(0.025) / 2), one with a
# true shift of 0.5, and two persons that fail.
result_persons <- function() {
  known <- known_person(1, 0.5)
  known$interval <- c(lower = 0, upper = 30)
  known$trueShift <- NULL
  truthful <- known
  truthful$trueShift <- 0.5
  bad <- known
  bad$interval <- c(lower = 5, upper = 1)
  list(x = truthful, y = known, z = bad, w = list())
}

test_that("the result prints a short summary and its first rows", {
  set.seed(2)
  est <- suppressWarnings(runCohort(result_persons(), progress = FALSE, draws = 2))
  expect_s3_class(est, c("tarnwick_cohort", "data.frame"), exact = TRUE)
  out <- capture.output(res <- print(est, n = 3))
  expect_identical(res, est)
  expect_identical(out, c(
    "Posterior of the time shift w for 4 persons",
    "status: 2 ok, 2 not",
    "  2 error, e.g. \"error: `lower` and `upper` must be finite numbers with lo...\"",
    "engine: 2 fast, 0 the reference way",
    "95% credible interval: median width 1.83 years",
    "posterior median: 0.347 to 0.347 years, median 0.347",
    "true shift inside its credible interval: 1 of 1 (100.0%)",
    "draws: 2 per person, in long form by cohortDraws()",
    "",
    " id mean median ciLower ciUpper                         status",
    "  x  0.5  0.347  0.0127    1.84                             ok",
    "  y  0.5  0.347  0.0127    1.84                             ok",
    "  z   NA     NA      NA      NA error: `lower` and `upper` ...",
    "... 1 more rows; as.data.frame() gives the whole table"))
  expect_identical(capture.output(print(runCohort(list(), progress = FALSE))),
                   c("Posterior of the time shift w for 0 persons", "status: 0 ok"))
})

test_that("summary() gives the figures, as.data.frame() and [ the plain table", {
  est <- suppressWarnings(runCohort(result_persons(), progress = FALSE, level = 0.9))
  s <- summary(est)
  expect_s3_class(s, "summary.tarnwick_cohort")
  width <- (-log(0.05) + log(0.95)) / 2
  expect_identical(s$persons, 4L)
  expect_identical(names(s$status)[1], "ok")
  expect_identical(s$status, c(ok = 2L, error = 2L))
  expect_identical(s$example, c(ok = "ok",
                                error = "error: `lower` and `upper` must be finite numbers with lower < upper"))
  expect_identical(s$level, 0.9)
  expect_equal(unname(s$width), rep(width, 5), tolerance = 1e-8)
  expect_equal(unname(s$median), rep(log(2) / 2, 5), tolerance = 1e-8)
  expect_identical(s$covered, c(covered = 1L, known = 1L))
  expect_identical(s$draws, 0L)
  expect_identical(s$engine, c(fast = 2L, reference = 0L))
  out <- capture.output(print(s))
  expect_identical(out[c(1:5, 9:13)], c(
    "Posterior of the time shift w for 4 persons",
    "status: 2 ok, 2 not",
    "  2 error, e.g. \"error: `lower` and `upper` must be finite numbers with lower < upper\"",
    "engine: 2 fast, 0 the reference way",
    "90% credible interval: median width 1.47 years",
    "quartiles over the persons (years):",
    "                          min lower quartile median upper quartile   max",
    "credible interval width 1.472          1.472  1.472          1.472 1.472",
    "posterior median        0.347          0.347  0.347          0.347 0.347",
    "largest relative error: 5e-10"))

  # persons count by the code of their status, whatever its figures: a hundred
  # distinct relative errors print as one line
  many <- est[rep(1:2, c(1, 150)), ]
  class(many) <- class(est)
  many$status[-1] <- sprintf("relative error %.3g above relTol 1e-08", seq(2e-8, 1e-6, length.out = 150))
  many$statusCode[-1] <- "tolerance"
  expect_identical(summary(many)$status, c(ok = 1L, tolerance = 150L))
  expect_identical(capture.output(print(many))[1:3], c(
    "Posterior of the time shift w for 151 persons", "status: 1 ok, 150 not",
    "  150 tolerance, e.g. \"relative error 2e-08 above relTol 1e-08\""))

  plain <- as.data.frame(est)
  expect_identical(class(plain), "data.frame")
  expect_identical(names(attributes(plain)), c("names", "class", "row.names"))
  expect_identical(names(plain), c("id", "trueShift", "normConst", "mean", "median", "ciLower",
                                   "ciUpper", "prob", "relError", "logNormConst", "errorCode",
                                   "engine", "level", "withinLower", "withinUpper", "status",
                                   "statusCode"))
  expect_identical(est[1:2, ], plain[1:2, ])
  expect_identical(est["median"], plain["median"])
  expect_identical(est[, "median"], plain$median)
  expect_identical(est$status, plain$status)
  expect_identical(class(utils::head(est)), "data.frame")
  # the persons are kept as they were given
  expect_identical(attr(est, "persons"), result_persons())
  expect_identical(attr(est, "settings"), list(engine = "fast", level = 0.9))
})

test_that("a cohort with censored viral loads prints in a few lines", {
  skip_unless_slow()
  m <- tarnwick:::lowViralLoadModel()
  set.seed(3)
  sim <- simulateCohort(m, 120, detectionLimit = log10(50))
  x <- buildCohort(sim$measurements, sim$persons, m, ranges = NULL)
  censored <- vapply(x, function(p) sum(p$censored), 0)
  expect_gte(sum(censored >= 3), 10)
  est <- suppressWarnings(runCohort(x, progress = FALSE))
  expect_true(all(est$statusCode[censored > 0] == "ok"))
  out <- capture.output(print(summary(est)))
  lines <- out[seq_len(which(out == "") - 1L)]
  expect_lte(length(lines), 3L + nlevels(est$statusCode))
  expect_identical(sum(startsWith(lines, "  ")), sum(table(est$statusCode)[-1] > 0))
})
