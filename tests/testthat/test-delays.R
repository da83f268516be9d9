# The cohort's delay distribution: the mixture of the persons' posteriors.

test_that("the delay distribution is the mixture of the persons' closed forms", {
  # Closed form: known persons' posteriors are truncated exp(-h w^k) (see
  # known_answer()); the mixture is the mean of their distribution functions
  # and densities. Bands: 1e-4 on the distribution function, 1e-3 of the
  # peak on the density, 1e-3 years on the quartiles.
  a <- known_person(1.5, 2)
  b <- known_person(1, 5)
  a$interval <- b$interval <- c(lower = 0, upper = 10)
  a$covariates <- list(gender = "male", region = "south", trans = "sexual")
  b$covariates <- list(gender = "female", region = "south", trans = "sexual")
  est <- runCohort(list(a = a, b = b), progress = FALSE)
  fa <- known_answer(a, 0, 10)
  fb <- known_answer(b, 0, 10)
  d <- delayDistribution(est)
  expect_identical(range(d$w), c(0, 10))
  expect_lt(max(abs(d$cdf - (fa$cdf(d$w) + fb$cdf(d$w)) / 2)), 1e-4)
  dens <- (fa$density(d$w) + fb$density(d$w)) / 2
  expect_lt(max(abs(d$density - dens)), 1e-3 * max(dens))
  # by group: each one person's own posterior
  byGender <- delayDistribution(est, by = "gender", points = 101)
  expect_identical(unique(byGender$gender), c("female", "male"))
  male <- byGender[byGender$gender == "male", ]
  expect_lt(max(abs(male$cdf - fa$cdf(male$w))), 1e-4)
  expect_identical(attr(byGender, "persons")$persons, c(1L, 1L))
  # the group table's quartiles are the mixture's
  q <- vapply(c(0.25, 0.5, 0.75), function(p) {
    uniroot(function(w) (fa$cdf(w) + fb$cdf(w)) / 2 - p, c(0, 10), tol = 1e-10)$root
  }, 0)
  g <- groupTable(est, n = 20)
  expect_lt(max(abs(unlist(g[c("delayQ1", "delayMedian", "delayQ3")]) - q)), 1e-3)
  drawn <- png_of("delays-by-gender", plot(byGender))
  expect_equal(drawn$median, c(fb$quantile(0.5), fa$quantile(0.5)), tolerance = 1e-3)
  png_of("delays-cdf", plot(d, type = "cdf"))
  expect_input_error(delayDistribution(est, points = 1),
                     "`points` must be a whole number of at least 2")
})
