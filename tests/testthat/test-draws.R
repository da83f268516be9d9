# Draws from a person's posterior, alone and per person of a cohort run.

test_that("draws follow the posterior: Kolmogorov-Smirnov on 10,000 and the inverse CDF", {
  # Reference distribution: VPostW on a grid of 20001 points over the mass.
  # Band: the KS p-value above 0.001 (D below about 1.95 / sqrt(n) = 0.0195);
  # each draw is the reference quantile of its uniform number within 1e-6
  # of the posterior's spread.
  narrow <- narrow_person(s = 0.0015, shift = 10.65, interval = c(lower = 0, upper = 15))
  cases <- list(list(name = "bundled", p = bundled_person(), from = 0, to = 12, seed = 11),
                list(name = "narrow", p = narrow, from = 10.55, to = 10.75, seed = 12))
  for (case in cases) {
    ref <- grid_posterior(case$p, case$from, case$to)
    set.seed(case$seed)
    w <- samplePosterior(case$p, 10000)
    ks <- stats::ks.test(w, ref$cdf)
    expect_gt(ks$p.value, 0.001, label = case$name)
    set.seed(case$seed)
    u <- stats::runif(10000)
    spread <- diff(ref$quantile(c(0.025, 0.975)))
    expect_lt(max(abs(w - ref$quantile(u))), 1e-6 * spread, label = case$name)
  }
})

test_that("draws are reproducible with set.seed and take the interval and engine", {
  p <- bundled_person()
  set.seed(3)
  a <- samplePosterior(p, 50)
  set.seed(3)
  expect_identical(samplePosterior(p, 50), a)
  set.seed(3)
  r <- samplePosterior(p, 50, engine = "reference")
  expect_equal(r, a, tolerance = 1e-7)
  set.seed(3)
  inside <- samplePosterior(p, 200, lower = 2, upper = 3)
  expect_true(all(inside >= 2 & inside <= 3))
  expect_identical(samplePosterior(p, 0), numeric())
  cases <- list(
    list(quote(samplePosterior(p, -1)), "`n` must be a whole number of at least 0"),
    list(quote(samplePosterior(p, 2.5)), "`n` must be a whole number of at least 0"),
    list(quote(samplePosterior(p, 10, lower = 3, upper = 1)),
         "`lower` and `upper` must be finite numbers with lower < upper"),
    list(quote(samplePosterior(p, 10, relTol = -1)), "`relTol` must be a positive number"),
    list(quote(samplePosterior(list(), 10)), "person lacks model inputs: y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov, cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  expect_error(samplePosterior(zero, 5, engine = "reference"), class = "tarnwick_integration_error")
})

test_that("a cohort run gives k draws per person in long form, whatever the cores", {
  broken <- bundled_person()
  broken$priorDesign <- matrix(1, 1, 2)
  persons <- list(a = bundled_person(), b = broken, c = known_person(1.5, 2))
  set.seed(8)
  serial <- suppressWarnings(runCohort(persons, progress = FALSE, draws = 4, within = c(0, 2)))
  d <- cohortDraws(serial)
  expect_identical(names(d), c("id", "draw", "w"))
  expect_identical(d$id, rep(c("a", "b", "c"), each = 4))
  expect_identical(d$draw, rep(1:4, 3))
  expect_true(all(is.na(d$w[d$id == "b"])))
  # the uniform numbers are drawn in the session, person by person
  set.seed(8)
  expect_identical(d$w[1:4], samplePosterior(persons$a, 4))
  u <- matrix(stats::runif(8), 4)
  expect_identical(d$w[9:12], posteriorQuantiles(persons$c, u[, 2]),
                   ignore_attr = TRUE)
  skip_on_os("windows")
  set.seed(8)
  forked <- suppressWarnings(runCohort(persons, cores = 2, progress = FALSE, draws = 4,
                                       within = c(0, 2)))
  expect_identical(forked, serial)
  expect_null(cohortDraws(runCohort(persons["a"], progress = FALSE)))
  expect_input_error(runCohort(persons, draws = -1), "`draws` must be a whole number of at least 0")
  expect_input_error(cohortDraws(data.frame()), "`x` must be a result of runCohort()")
})

test_that("cohort draws come as infection dates too", {
  p <- bundled_person()
  p$diagnosis <- as.Date("2014-07-01")
  set.seed(1)
  d <- cohortDraws(runCohort(list(a = p, b = bundled_person()), draws = 3, progress = FALSE))
  # b has no diagnosis date of its own
  expect_identical(d$infectionDate, rep(p$diagnosis + c(0, NA), each = 3) - round(d$w * 365.25))
  set.seed(1)
  plain <- cohortDraws(runCohort(list(a = bundled_person()), draws = 3, progress = FALSE))
  expect_null(plain$infectionDate)
})
