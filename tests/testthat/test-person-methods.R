# A built person's print, summary, plot and quantile methods.

test_that("a person prints what it holds and gives its summaries, plots and quantiles", {
  p <- structure(bundled_person(), class = c("tarnwick_person", "list"))
  p$diagnosis <- as.Date("2014-07-01")
  p$arrival <- as.Date("2011-07-01")
  p$within <- c(3, Inf)
  out <- capture.output(print(p))
  expect_identical(out[1], "Person : 6 viral loads (0 below the detection limit) and 10 CD4 counts")
  expect_identical(out[2], "shift w from 0 to 12 years, diagnosed 2014-07-01")
  expect_identical(out[3], "question: w from 3 to Inf years (infected before arrival on 2011-07-01)")
  s <- summary(p)
  expect_identical(s, summarisePosterior(p))
  # Reference: the summaries' own quantiles
  q <- quantile(p, c(0.025, 0.5, 0.975))
  expect_identical(names(q), c("2.5%", "50%", "97.5%"))
  expect_equal(unname(q), c(s$ciLower, s$median, s$ciUpper), tolerance = 1e-7)
  d <- quantile(p, c(0.025, 0.5, 0.975), dates = TRUE)
  expect_s3_class(d, "Date")
  expect_identical(unname(d), p$diagnosis - round(unname(q) * 365.25))
  drawn <- png_of("person-plot", plot(p))
  expect_equal(drawn$prob, s$prob, tolerance = 1e-8)
  expect_named(png_of("person-measurements", plot(p, which = "measurements"), height = 640),
               c("shift", "VL", "CD4"))
  p$diagnosis <- NULL
  p$cd4Data$Calendar <- p$vlData$Calendar <- NULL
  expect_input_error(quantile(p, dates = TRUE),
                     "`dates = TRUE` needs the person's date of diagnosis")
  expect_input_error(quantile(p, 2), "`probs` must be probabilities between 0 and 1")
})
