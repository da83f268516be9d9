# Group figures: the exact count distribution, the group table against a
# brute-force simulation from the persons' posteriors, and the bands.

test_that("the count distribution is the exact Poisson-binomial one", {
  # Reference: every outcome of the Bernoulli variables enumerated.
  p <- c(0.1, 0.5, 0.93, 0.27, 0)
  outcomes <- as.matrix(expand.grid(rep(list(0:1), length(p))))
  weight <- apply(outcomes, 1, function(o) prod(ifelse(o == 1, p, 1 - p)))
  want <- vapply(0:length(p), function(k) sum(weight[rowSums(outcomes) == k]), 0)
  expect_equal(countDistribution(p), want, tolerance = 1e-14)
  # equal probabilities: the binomial quantiles
  cases <- list(list(p = rep(0.3, 40), probs = c(0.025, 0.975)),
                list(p = rep(0.02, 7), probs = c(0.025, 0.5, 0.975)),
                list(p = rep(1, 3), probs = c(0.025, 0.975)))
  for (k in cases) {
    expect_identical(countQuantiles(!!k$p, !!k$probs),
                     qbinom(!!k$probs, length(!!k$p), (!!k$p)[1]))
  }
})

# A small cohort of migrants, arrived up to 12 years before diagnosis.
migrant_cohort <- function(n, seed) {
  model <- exampleModel()
  set.seed(seed)
  sim <- simulateCohort(model, n, arrival = c(0, 12))
  m <- sim$measurements
  persons <- sim$persons
  cohort <- buildCohort(m, persons, model, ranges = NULL)
  list(persons = persons, cohort = cohort,
       est = suppressWarnings(runCohort(cohort, progress = FALSE)))
}

test_that("group shares, delays and years agree with draws from the posteriors", {
  skip_unless_slow()
  # Reference: 4000 cohorts drawn by samplePosterior() (the engine's own
  # quantiles, not the curves the table is built from), one shift per person
  # each. Bands: the expected count within 4 standard errors of the mean of
  # the drawn counts; the count interval's ends within one person of the
  # drawn counts' 2.5% and 97.5% quantiles; the mixture quartiles within
  # 0.05 years of the quartiles of the pooled draws; the ends of the
  # quartiles' intervals within 0.15 years of the drawn ones; the yearly
  # expectation within 4 standard errors.
  m <- migrant_cohort(40, 11)
  est <- m$est
  ok <- which(is.finite(est$median))
  set.seed(2)
  g <- groupTable(est, by = "gender", n = 2000)
  expect_s3_class(g, "tarnwick_groups")
  expect_identical(g$gender, c("female", "male"))
  expect_identical(g$persons, as.vector(table(est$gender)))
  set.seed(3)
  R <- 4000
  draws <- vapply(ok, function(i) samplePosterior(m$cohort[[i]], R), numeric(R))
  since <- as.numeric(est$diagnosis - est$arrival)[ok] / 365.25
  for (k in seq_len(nrow(g))) {
    mine <- est$gender[ok] == g$gender[k]
    count <- rowSums(draws[, mine, drop = FALSE] > rep(since[mine], each = R))
    expect_lt(abs(g$expected[k] - mean(count)), 4 * sd(count) / sqrt(R))
    expect_lte(max(abs(c(g$countLower[k], g$countUpper[k]) -
                         quantile(count, c(0.025, 0.975), names = FALSE))), 1)
    expect_equal(g$share[k], g$expected[k] / g$asked[k])
    pooled <- quantile(draws[, mine], c(0.25, 0.5, 0.75), names = FALSE)
    expect_lt(max(abs(c(g$delayQ1[k], g$delayMedian[k], g$delayQ3[k]) - pooled)), 0.05)
    realised <- apply(draws[, mine, drop = FALSE], 1, quantile, c(0.25, 0.5, 0.75))
    ends <- apply(realised, 1, quantile, c(0.025, 0.975))
    got <- rbind(unlist(g[k, c("delayQ1Lower", "delayMedianLower", "delayQ3Lower")]),
                 unlist(g[k, c("delayQ1Upper", "delayMedianUpper", "delayQ3Upper")]))
    expect_lt(max(abs(got - ends)), 0.15)
  }
  # infections per calendar year, the whole cohort
  years <- attr(groupTable(est, n = 10), "years")
  infected <- matrix(as.numeric(format(rep(est$diagnosis[ok], each = R) - round(draws * 365.25),
                                       "%Y")), R)
  for (j in which(years$expected > 0.5)) {
    count <- rowSums(infected == years$from[j])
    expect_lt(abs(years$expected[j] - mean(count)), 4 * sd(count) / sqrt(R) + 1e-3)
    expect_lte(years$upper[j] - quantile(count, 0.975, names = FALSE), 1)
  }
  expect_equal(sum(years$expected), length(ok), tolerance = 1e-6)
  # summary() with `by` is the group table; without, the cohort's summary
  set.seed(2)
  expect_identical(summary(est, by = "gender", n = 2000), g)
  expect_s3_class(summary(est), "summary.tarnwick_cohort")
  expect_identical(groupTable(est)$group, "all")
  out <- capture.output(print(g))
  expect_match(out[1], "^Share infected before arrival, with 95% intervals")
  expect_identical(class(as.data.frame(g)), "data.frame")
  d <- png_of("groups-forest", plot(groupTable(addBands(est), by = "yearsSinceArrival", n = 50)))
  expect_identical(d$label, c("0-2", "2-5", "5-10", "10+")[seq_len(nrow(d))])
})

test_that("bands of years since arrival and age at arrival, and columns of a persons table", {
  m <- migrant_cohort(6, 5)
  extra <- data.frame(id = m$persons$id[6:1], country = letters[6:1])
  b <- addBands(m$est, persons = extra, years = c(0, 3, Inf), ages = c(0, 30, 40, Inf))
  since <- as.numeric(m$persons$diagnosis - m$persons$arrival) / 365.25
  ageDx <- vapply(m$cohort, function(p) p$cd4Data$Age[1] - p$cd4Data$DTime[1], 0)
  want <- cut(since, c(0, 3, Inf), c("0-3", "3+"), right = FALSE)
  expect_identical(b$yearsSinceArrival, want)
  expect_identical(b$ageAtArrival, cut(ageDx - since, c(0, 30, 40, Inf),
                                       c("0-30", "30-40", "40+"), right = FALSE))
  expect_identical(b$country, letters[1:6])
  expect_s3_class(b, "tarnwick_cohort")
  expect_identical(nrow(groupTable(b, by = c("country", "gender"), n = 5)), 6L)
  errors <- list(
    list(quote(groupTable(m$est, by = "nation")),
         paste0("`by` names no column of `x`: \"nation\"; its columns are ",
                paste0("\"", names(m$est), "\"", collapse = ", "))),
    list(quote(groupTable(as.data.frame(m$est))), "`x` must be a result of runCohort()"),
    list(quote(groupTable(m$est, by = 1)), "`by` must be NULL or names of columns of `x`"),
    list(quote(groupTable(m$est, level = 2)), "`level` must be a number between 0 and 1"),
    list(quote(addBands(m$est, years = c(3, 1))),
         "`years` must be increasing band edges, at least two"),
    list(quote(addBands(m$est, persons = list(id = 1))),
         "`persons` must be NULL or a data frame with column \"id\""))
  for (e in errors) expect_input_error(eval(e[[1]]), e[[2]])
})
