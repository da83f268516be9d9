# Bounded calibration: a few dozen simulated persons, 99.9% binomial bands.

test_that("with the right model the credible intervals have their nominal coverage", {
  set.seed(20240612)
  res <- checkCalibration(exampleModel(), 40)
  expect_s3_class(res, "tarnwick_calibration")
  expect_identical(res$coverage$level, c(0.5, 0.95))
  expect_identical(res$coverage$n, c(40, 40))
  # The 99.9% bands of Binomial(40, level), from its distribution function: for 0.5,
  # P(X <= 9) = 0.00034 < 0.0005 <= P(X <= 10) = 0.0011, and 30 by symmetry; for 0.95,
  # P(X <= 31) = 0.00013 < 0.0005 <= P(X <= 32) = 0.00071, and P(X = 40) = 0.129 > 0.0005.
  expect_equal(res$coverage$lowest, c(10, 32) / 40)
  expect_equal(res$coverage$highest, c(30, 40) / 40)
  expect_true(all(res$coverage$ok))
  expect_true(res$meanErrorOk)
  expect_true(res$passed)
  est <- res$estimates
  expect_identical(nrow(est), 40L)
  expect_true(all(est$ciLower95 <= est$ciLower50 & est$ciUpper50 <= est$ciUpper95))
  expect_identical(res$coverage$covered,
                   c(sum(est$ciLower50 <= est$trueShift & est$trueShift <= est$ciUpper50),
                     sum(est$ciLower95 <= est$trueShift & est$trueShift <= est$ciUpper95)))
  out <- capture.output(print(res))
  expect_identical(out[1], "Calibration on 40 simulated persons (bands of probability 0.999)")
  expect_identical(out[length(out)], "  calibration passed")
})

test_that("a calibration result prints every figure", {
  cv <- data.frame(level = c(0.5, 0.95), covered = c(21L, 30L), n = 40, coverage = c(21, 30) / 40,
                   lowest = c(10, 32) / 40, highest = c(30, 40) / 40, ok = c(TRUE, FALSE))
  res <- structure(list(coverage = cv, meanError = -0.6944, meanErrorSE = 0.4291, rmse = 2.7681,
                        meanErrorOk = TRUE, notOk = 2L, band = 0.999, passed = FALSE,
                        estimates = data.frame()), class = "tarnwick_calibration")
  out <- capture.output(back <- print(res))
  expect_identical(back, res)
  expect_identical(out, c(
    "Calibration on 40 simulated persons (bands of probability 0.999)",
    "   50% credible intervals cover  21:  52.5%  (band 25.0% to 75.0%)  ok",
    "   95% credible intervals cover  30:  75.0%  (band 80.0% to 100.0%)  OUTSIDE",
    "  mean error of the posterior mean -0.694 years (standard error 0.429)  ok",
    "  root mean square error 2.768 years; 2 of 40 summaries not ok",
    "  calibration FAILED"))
})

test_that("an overconfident model fails the check", {
  # Estimating with a tenth of the variances makes the intervals far too narrow.
  m <- exampleModel()
  narrow <- m
  narrow$reCov <- m$reCov / 10
  narrow$residVar <- m$residVar / 10
  set.seed(20240613)
  res <- checkCalibration(m, 40, estimateWith = narrow)
  expect_false(res$coverage$ok[2])
  expect_lt(res$coverage$coverage[2], res$coverage$lowest[2])
  expect_false(res$passed)
  expect_identical(tail(capture.output(print(res)), 1), "  calibration FAILED")
})

test_that("with viral loads censored at 50 copies/mL the intervals keep their coverage", {
  skip_unless_slow()
  # relTol 1e-2 keeps the run short (make calibrate-censored runs 2,000
  # persons at relTol 1e-8).
  m <- tarnwick:::lowViralLoadModel()
  run <- function(censoredAs) {
    set.seed(20240614)
    checkCalibration(m, 200, relTol = 1e-2, censoredAs = censoredAs,
                     detectionLimit = log10(50))
  }
  res <- run("censored")
  expect_gt(res$censoredShare, 0.10)
  expect_lt(res$censoredShare, 0.20)
  expect_true(all(res$coverage$ok))  # 99.9% bands of Binomial(200, level)
  expect_true(res$meanErrorOk)
  expect_identical(capture.output(print(res))[2], sprintf(
    "  %.1f%% of the viral loads below the detection limit, estimated as censored",
    100 * res$censoredShare))
  # the limit taken as a value: the same cohort, other estimates only where a
  # viral load is censored (tools/censored-coverage.R measures the bias)
  sub <- run("value")
  expect_identical(sub$estimates[c("id", "trueShift", "censored")],
                   res$estimates[c("id", "trueShift", "censored")])
  hit <- res$estimates$censored > 0
  expect_gt(sum(hit), 20)
  expect_equal(sub$estimates$mean[!hit], res$estimates$mean[!hit], tolerance = 1e-6)
  expect_gt(min(abs(sub$estimates$mean[hit] - res$estimates$mean[hit])), 1e-6)
})
