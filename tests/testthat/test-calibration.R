# Bounded calibration: a few dozen simulated persons, 99.9% binomial bands.

test_that("with the right model the credible intervals have their nominal coverage", {
  set.seed(20240612)
  res <- checkCalibration(exampleModel(), 40)
  expect_s3_class(res, "tarnwick_calibration")
  expect_identical(res$coverage$level, c(0.5, 0.95))
  expect_identical(res$coverage$n, c(40, 40))
  expect_equal(res$coverage$lowest, qbinom(0.0005, 40, c(0.5, 0.95)) / 40)
  expect_equal(res$coverage$highest, qbinom(0.9995, 40, c(0.5, 0.95)) / 40)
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
