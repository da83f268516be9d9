test_that("summaries match the closed forms of a likelihood free of w", {
  cases <- list(
    list(k = 1, scale = 0.5, lower = 0, upper = 30, within = c(0.2, 0.6)),
    list(k = 1.5, scale = 2, lower = 0.5, upper = 12, within = c(-3, 1)),
    list(k = 3, scale = 0.2, lower = 0, upper = 40, within = c(0.1, 0.15))
  )
  for (case in cases) {
    p <- known_person(case$k, case$scale)
    want <- known_answer(p, case$lower, case$upper)
    s <- summarisePosterior(p, case$lower, case$upper, level = 0.9, within = case$within)
    label <- sprintf("k = %g", case$k)
    expect_equal(s$normConst, want$normConst, tolerance = 1e-9, label = label)
    expect_equal(s$mean, want$mean, tolerance = 1e-9, label = label)
    expect_equal(c(s$median, s$ciLower, s$ciUpper), want$quantile(c(0.5, 0.05, 0.95)),
                 tolerance = 1e-8, label = label)
    inside <- pmin(pmax(case$within, case$lower), case$upper)
    expect_equal(s$prob, want$cdf(inside[2]) - want$cdf(inside[1]), tolerance = 1e-9,
                 label = label)
    expect_identical(s[c("level", "errorCode", "status")],
                     list(level = 0.9, errorCode = 0L, status = "ok"), label = label)
    expect_lte(s$relError, 1e-8)
    probs <- c(0.025, 0.25, 0.75, 0.975, 0, 1)
    q <- posteriorQuantiles(p, probs, case$lower, case$upper)
    expect_equal(unname(q[1:4]), want$quantile(probs[1:4]), tolerance = 1e-8, label = label)
    expect_identical(q[5:6], c(`0%` = case$lower, `100%` = case$upper), label = label)
    expect_identical(names(q), c("2.5%", "25%", "75%", "97.5%", "0%", "100%"))
  }
})

test_that("a narrow posterior of a tiny weight inside a wide interval matches a fine grid", {
  p <- narrow_person()
  norm <- simpson_weight(p, 0, 40, n = 8001L)
  expect_lt(norm, 1e-20)
  # One library call over the interval stops at its first rule and misses most of the mass.
  one <- call_weight(IntegratePostW, 0, p, 40)
  expect_identical(one$errorCode, 0L)
  expect_gt(abs(one$value / norm - 1), 0.5)

  s <- summarisePosterior(p, within = c(2.3, 2.35))
  expect_equal(s$normConst, norm, tolerance = 1e-9)
  expect_equal(s$mean, simpson_weight(p, 0, 40, n = 8001L, moment = 1) / norm, tolerance = 1e-9)
  cdf <- function(w) simpson_weight(p, 0, w) / norm
  expect_equal(c(cdf(s$ciLower), cdf(s$median), cdf(s$ciUpper)), c(0.025, 0.5, 0.975),
               tolerance = 1e-7)
  expect_lt(s$ciUpper - s$ciLower, 0.2)
  expect_equal(s$prob, simpson_weight(p, 2.3, 2.35) / norm, tolerance = 1e-8)
  expect_lte(s$relError, 1e-8)
  expect_identical(s$status, "ok")
  # The pieces tile the interval and sum to the constant.
  expect_equal(sum(s$pieces$value), s$normConst)
  expect_identical(c(s$pieces$lower[1], s$pieces$upper[nrow(s$pieces)]), c(0, 40))
  expect_identical(s$pieces$lower[-1], s$pieces$upper[-nrow(s$pieces)])
})

test_that("simulated persons reach the tolerance, also where a bisection raises an estimate", {
  # Person 23 has a spline kink where bisecting a piece first raises its error estimate.
  set.seed(20261222)
  model <- exampleModel()
  sim <- simulateCohort(model, 23)
  persons <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
  out <- runCohort(persons, progress = FALSE)
  expect_identical(out$status, rep("ok", 23))
  expect_true(all(out$relError <= 1e-8))
  expect_equal(out$normConst[23], simpson_weight(persons[[23]], 0, 15, n = 20001L),
               tolerance = 1e-8)
})

test_that("the default interval is the person's, and relTol bounds the achieved error", {
  p <- bundled_person()
  s <- summarisePosterior(p)
  expect_identical(c(s$lower, s$upper), c(0, 12))
  expect_equal(s$normConst, simpson_weight(p, 0, 12, n = 8001L), tolerance = 1e-8)
  expect_lte(s$relError, 1e-8)
  loose <- summarisePosterior(p, relTol = 1e-3)
  expect_lte(loose$relError, 1e-3)
  expect_lte(nrow(loose$pieces), nrow(s$pieces))
})

test_that("integration trouble comes back in status and as a classed warning", {
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  cases <- list(
    # only the reference path underflows: the engine works on the log scale
    list(person = zero, lower = 0, upper = 10, engine = "reference",
         status = "normalising constant is zero: the weight underflows on the whole interval",
         normConst = 0)
  )
  for (case in cases) {
    w <- expect_warning(s <- summarisePosterior(case$person, case$lower, case$upper,
                                                within = c(1, 2), engine = case$engine),
                        class = "tarnwick_integration_warning")
    expect_identical(conditionMessage(w), case$status)
    expect_identical(s$status, case$status)
    expect_identical(s$normConst, case$normConst)
    expect_identical(unlist(s[c("mean", "median", "ciLower", "ciUpper", "prob")]),
                     c(mean = NA_real_, median = NA_real_, ciLower = NA_real_,
                       ciUpper = NA_real_, prob = NA_real_))
    w <- expect_warning(q <- posteriorQuantiles(case$person, 0.5, case$lower, case$upper,
                                                engine = case$engine),
                        class = "tarnwick_integration_warning")
    expect_identical(conditionMessage(w), case$status)
    expect_identical(q, c(`50%` = NA_real_))
  }
  # Below the rounding floor of the error estimates the tolerance cannot be met.
  w <- expect_warning(s <- summarisePosterior(bundled_person(), relTol = 1e-17),
                      class = "tarnwick_integration_warning")
  expect_match(conditionMessage(w), "^relative error [0-9.e-]+ above relTol 1e-17$")
  expect_identical(s$status, conditionMessage(w))
  expect_gt(s$relError, 1e-17)
  expect_equal(s$normConst, summarisePosterior(bundled_person())$normConst, tolerance = 1e-8)
  expect_false(is.na(s$median))
})

test_that("the status names every kind of trouble", {
  status <- tarnwick:::integrationStatus
  cases <- list(
    list(args = list(1e-12, 1e-10, 1e-8, 0L), want = "ok"),
    list(args = list(1e-12, 1e-10, 1e-8, 1L), want = "integration error code 1"),
    list(args = list(1e-12, 2e-6, 1e-8, 0L), want = "relative error 2e-06 above relTol 1e-08"),
    list(args = list(1e-12, 2e-6, 1e-8, 3L),
         want = "integration error code 3; relative error 2e-06 above relTol 1e-08"),
    list(args = list(1e-12, NaN, 1e-8, 0L), want = "relative error NaN above relTol 1e-08"),
    list(args = list(0, NaN, 1e-8, 0L),
         want = "normalising constant is zero: the weight underflows on the whole interval"),
    list(args = list(Inf, NaN, 1e-8, 0L), want = "normalising constant is Inf"),
    list(args = list(NaN, NaN, 1e-8, 0L), want = "normalising constant is NaN")
  )
  for (case in cases) expect_identical(do.call(status, case$args), case$want)
})

test_that("bad arguments stop with a classed error before any integration", {
  p <- bundled_person()
  cases <- list(
    list(quote(summarisePosterior(1:3)), "a person must be a list of the fourteen model inputs"),
    list(quote(summarisePosterior(p[setdiff(names(p), c("beta", "reCov"))])),
         "person lacks model inputs: beta, reCov"),
    list(quote(summarisePosterior(p, 5, 5)),
         "`lower` and `upper` must be finite numbers with lower < upper"),
    list(quote(summarisePosterior(p, 0, Inf)),
         "`lower` and `upper` must be finite numbers with lower < upper"),
    list(quote(summarisePosterior(p[names(p) != "interval"])),
         "`lower` and `upper` must be finite numbers with lower < upper"),
    list(quote(summarisePosterior(p, level = 1)), "`level` must be a number between 0 and 1"),
    list(quote(summarisePosterior(p, level = c(0.9, 0.95))),
         "`level` must be a number between 0 and 1"),
    list(quote(summarisePosterior(p, within = c(3, 1))),
         "`within` must be NULL or c(a, b) with a <= b"),
    list(quote(summarisePosterior(p, within = 1)), "`within` must be NULL or c(a, b) with a <= b"),
    list(quote(summarisePosterior(p, relTol = 0)), "`relTol` must be a positive number"),
    list(quote(posteriorQuantiles(p, c(0.5, 1.5))), "`probs` must be probabilities in [0, 1]"),
    list(quote(posteriorQuantiles(p, NA_real_)), "`probs` must be probabilities in [0, 1]"),
    list(quote(posteriorQuantiles(p, 0.5, relTol = NA_real_)),
         "`relTol` must be a positive number"),
    list(quote(plotPosterior(p, points = 1)), "`points` must be a whole number of at least 2")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("the lowest shift that works is the one the check allows", {
  # The bundled person's first measurements are at 0.02 years, its priorOffset 0.05:
  # below -0.02 the time since infection at them is negative (and its log NaN).
  bundled <- bundled_person()
  early <- modifyList(bundled, list(priorOffset = 0.01))
  cases <- list(
    list(person = bundled, least = -0.02, msg = paste0(
      "`lower` must be at least -0.02 for this person: a smaller shift puts the infection ",
      "after the measurement at time 0.02 since diagnosis")),
    list(person = early, least = -0.01, msg = paste0(
      "`lower` must be at least -0.01 for this person: a smaller shift makes priorOffset + w, ",
      "0.01 + w, negative")))
  for (case in cases) {
    s <- summarisePosterior(case$person, case$least, 12)
    expect_identical(s$status, "ok")
    expect_equal(s$normConst, simpson_weight(case$person, case$least, 12, n = 8001L),
                 tolerance = 1e-7)
    expect_input_error(summarisePosterior(case$person, case$least - 1e-4, 12), case$msg)
    expect_input_error(posteriorQuantiles(case$person, 0.5, case$least - 1e-4, 12), case$msg)
  }
})

test_that("a posterior piled against the upper end says so", {
  # The bundled person's posterior rises over [0, 1]: more than 1% of its mass in
  # [0.99, 1]. The share is checked against Simpson's rule on the weight.
  p <- bundled_person()
  w <- expect_warning(s <- summarisePosterior(p, 0, 1), class = "tarnwick_bound_warning")
  share <- simpson_weight(p, 0.99, 1, n = 2001L) / simpson_weight(p, 0, 1, n = 8001L)
  expect_gt(share, 0.01)
  expect_identical(conditionMessage(w), s$status)
  q <- posteriorQuantiles(p, 0.99, 0, 1)
  expect_gt(q, 0.99)
  expect_identical(s$status, paste0(
    "piled against upper: more than 1% of the posterior lies within the last 1% of [0, 1] ",
    "(its 99% quantile is ", signif(q, 4), "); widen the interval"))
  expect_false(is.na(s$median))
  # the reference path tells the same from its own pieces
  expect_warning(r <- summarisePosterior(p, 0, 1, engine = "reference"),
                 class = "tarnwick_bound_warning")
  expect_identical(r$status, s$status)
  # a falling posterior, and the bundled one on its own interval, are not piled up
  expect_identical(summarisePosterior(known_person(1, 0.5), 0, 1)$status, "ok")
  expect_identical(summarisePosterior(p)$status, "ok")
  expect_warning(out <- runCohort(list(p), progress = FALSE, upper = 1),
                 class = "tarnwick_cohort_warning")
  expect_identical(out$status, s$status)
})

test_that("a person's own range of shifts is the default question", {
  p <- bundled_person()
  asked <- modifyList(p, list(within = c(1, 2)))
  expect_identical(summarisePosterior(asked)$prob, summarisePosterior(p, within = c(1, 2))$prob)
  expect_identical(summarisePosterior(asked)$within, c(1, 2))
  expect_identical(summarisePosterior(asked, within = NULL)$prob, NA_real_)
})

test_that("the summary prints its figures", {
  # Exponential posterior of rate 2 (the mass beyond 30 is negligible): mean 1/2,
  # median log(2) / 2, 95% interval -log(0.975) / 2 to -log(0.025) / 2,
  # P(w <= 0.5) = 1 - exp(-1); all to 4 significant digits.
  p <- known_person(1, 0.5)
  s <- summarisePosterior(p, 0, 30, within = c(0, 0.5))
  out <- capture.output(res <- print(s))
  expect_identical(res, s)
  expect_identical(out[1], "Posterior of the time shift w on [0, 30]")
  expect_match(out[2], "^  normalising constant     3.769e-07 \\(relative error [0-9.e-]+, [0-9]+ pieces\\)$")
  expect_identical(out[3:7], c(
    "  mean                     0.5",
    "  median                   0.3466",
    "  95% credible interval    0.01266 to 1.844",
    "  P(0 <= w <= 0.5)         0.6321",
    "  status                   ok"))
  # Every line of a summary built by hand: the figures, NA, no pieces, `digits`.
  s <- structure(list(normConst = 1.234567e-12, mean = 2.345678, median = 2.2, ciLower = 0.5,
                      ciUpper = 5.123456, level = 0.9, prob = NA_real_, within = NULL,
                      relError = 3.14159e-9, errorCode = 1L, status = "integration error code 1",
                      lower = 0, upper = 12, relTol = 1e-8, pieces = data.frame(lower = 1:3)),
                 class = "tarnwick_summary")
  expect_identical(capture.output(print(s)), c(
    "Posterior of the time shift w on [0, 12]",
    "  normalising constant     1.235e-12 (relative error 3.1e-09, 3 pieces)",
    "  mean                     2.346",
    "  median                   2.2",
    "  90% credible interval    0.5 to 5.123",
    "  status                   integration error code 1"))
  s$pieces <- NULL
  s$mean <- NA_real_
  s$within <- c(1, 2.5)
  s$prob <- 0.123456
  expect_identical(capture.output(print(s, digits = 2)), c(
    "Posterior of the time shift w on [0, 12]",
    "  normalising constant     1.2e-12 (relative error 3.1e-09, 0 pieces)",
    "  mean                     NA",
    "  median                   2.2",
    "  90% credible interval    0.5 to 5.1",
    "  P(1 <= w <= 2.5)         0.12",
    "  status                   integration error code 1"))
})

# Simulated persons of the example model, for the engine's checks.
simulated_persons <- function(n, seed, model = exampleModel()) {
  set.seed(seed)
  sim <- simulateCohort(model, n)
  buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
}

# Error of each summary in the units relError bounds: relative for the
# constant, the mean and the quantiles (at least a thousandth of the
# interval), absolute for the probability.
summary_errors <- function(s, ref) {
  scale <- function(v) pmax(abs(v), 1e-3 * (s$upper - s$lower))
  c(normConst = abs(expm1(s$logNormConst - ref$logNormConst)),
    vapply(c("mean", "median", "ciLower", "ciUpper"),
           function(k) abs(s[[k]] - ref[[k]]) / scale(ref[[k]]), 0),
    prob = abs(s$prob - ref$prob))
}

test_that("the engine's relError bounds its actual error (engine at relTol 1e-12 as reference)", {
  # Bounded form of tools/honest-error.R: 150 simulated persons; band: the
  # actual error at most twice the reported relError, which meets 1e-8.
  summarise <- function(...) {
    withCallingHandlers(summarisePosterior(...), tarnwick_bound_warning = function(w) {
      invokeRestart("muffleWarning")
    })
  }
  for (p in simulated_persons(150, seed = 21)) {
    s <- summarise(p, within = c(0, 2))
    ref <- summarise(p, within = c(0, 2), relTol = 1e-12)
    # a posterior piled against upper is still integrated to its tolerance
    expect_match(c(s$status, ref$status), "^(ok|piled against upper: .*)$")
    expect_identical(s$engine, "fast")
    expect_lte(s$relError, 1e-8)
    expect_lte(max(summary_errors(s, ref)), 2 * s$relError)
  }
})

test_that("the engine agrees with the reference path, whose kink breakpoints make its error honest", {
  # Reference at relTol 1e-11 (kinks kept as breakpoints): band 1e-9 on every
  # summary, in the units of summary_errors().
  kinked <- 0
  for (p in simulated_persons(12, seed = 5)) {
    s <- summarisePosterior(p, within = c(0, 2), relTol = 1e-12)
    ref <- summarisePosterior(p, within = c(0, 2), relTol = 1e-11, engine = "reference")
    expect_identical(ref$engine, "reference")
    expect_lt(max(summary_errors(s, ref)), 1e-9)
    kinks <- tarnwick:::kinkShifts(p, c(0, 15))
    kinked <- kinked + length(kinks)
    expect_true(all(kinks %in% c(ref$pieces$lower, ref$pieces$upper)))
  }
  expect_gt(kinked, 0)
})

test_that("the engine summarises a weight that underflows, and a peak no grid point reaches", {
  # The likelihood of known_person() does not depend on w: a shifted y scales
  # the weight by a constant that underflows, the posterior stays known.
  p <- known_person(1.5, 2)
  zero <- p
  zero$y <- zero$y + 1000
  want <- known_answer(p, 0, 10)
  s <- summarisePosterior(zero, 0, 10)
  shift <- oracle_lmvn(zero$y, oracle_mean(p, 0), p$residCov) - p$logLik
  expect_identical(s$status, "ok")
  expect_identical(s$normConst, 0)
  expect_equal(s$logNormConst, log(want$normConst) + shift, tolerance = 1e-10)
  expect_equal(c(s$mean, s$median), c(want$mean, want$quantile(0.5)), tolerance = 1e-8)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  d <- plotPosterior(zero, 0, 10, points = 30)
  expect_equal(d$curve$density, want$density(d$curve$w), tolerance = 1e-8)

  # The example model with its variances divided by 1e7: a posterior far
  # narrower than the grid spacing, around the true shift.
  m <- exampleModel()
  m$reCov <- m$reCov / 1e7
  m$residVar[] <- unlist(m$residVar) / 1e7
  for (p in simulated_persons(3, seed = 3, model = m)) {
    s <- summarisePosterior(p)
    expect_identical(s$status, "ok")
    expect_lt(abs(s$median - p$trueShift), 1e-3)
    expect_lt(s$ciUpper - s$ciLower, 1e-2)
  }
})

test_that("inputs wrong for the model are input errors in the engine's words, whatever the engine", {
  p <- bundled_person()
  e <- eigen(p$reCov, symmetric = TRUE)
  cases <- list(
    list(set = function(q) { q$residCov[1, 2] <- 0.05; q },
         message = "the residual covariance is not symmetric"),
    list(set = function(q) {
      q$reCov <- e$vectors %*% diag(c(e$values[-5], -0.01)) %*% t(e$vectors)
      q$reCov <- (q$reCov + t(q$reCov)) / 2
      q
    }, message = "the random-effects covariance is not positive semi-definite"),
    list(set = function(q) { q$y[2] <- NaN; q }, message = "y has a non-finite value"),
    list(set = function(q) { q$reCov <- q$reCov[1:3, 1:3]; q },
         message = "reCov is 3x3 for a random-effects design of 16x5"),
    list(set = function(q) { q$priorDesign <- matrix(1, 1, 2); q },
         message = "priorDesign (1x2) and priorCoef (4x1) do not make a prior linear predictor")
  )
  for (case in cases) {
    bad <- case$set(p)
    for (engine in c("fast", "reference")) {
      expect_input_error(summarisePosterior(bad, engine = engine), case$message)
      expect_input_error(posteriorQuantiles(bad, 0.5, engine = engine), case$message)
    }
  }
  # in a cohort such a person is an error row, not "ok"
  bad <- cases[[1]]$set(p)
  expect_warning(out <- runCohort(list(bad, p), progress = FALSE),
                 class = "tarnwick_cohort_warning")
  expect_identical(out$status, c("error: the residual covariance is not symmetric", "ok"))
  expect_identical(out$engine, c(NA, "fast"))
})

test_that("only a person the engine cannot represent goes the reference way", {
  engine_fails <- function(class) {
    function() stop(structure(class = c(class, "C++Error", "error", "condition"),
                              list(message = "engine says no", call = NULL)))
  }
  reference <- function() "reference"
  expect_identical(tarnwick:::withFallback(function() "fast", reference), "fast")
  expect_identical(tarnwick:::withFallback(engine_fails("tarnwick::Unrepresentable"), reference),
                   "reference")
  for (case in list(c("std::invalid_argument", "tarnwick_input_error"),
                    c("std::runtime_error", "std::runtime_error"), c("Rcpp::not_compatible", "C++Error"))) {
    e <- expect_error(tarnwick:::withFallback(engine_fails(case[1]), reference), class = case[2])
    expect_identical(conditionMessage(e), "engine says no")
  }
})

test_that("each summary and cohort row carries the code of its status", {
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  p <- bundled_person()
  cases <- list(
    list(p, list(), "ok"),
    list(p, list(engine = "reference"), "ok"),
    list(p, list(relTol = 1e-17), "tolerance"),
    list(p, list(upper = 1), "piled"),
    list(p, list(upper = 1, engine = "reference"), "piled"),
    list(zero, list(lower = 0, upper = 10, engine = "reference"), "underflow"),
    list(censor(p, 1:3), list(), "ok")
  )
  for (case in cases) {
    s <- suppressWarnings(do.call(summarisePosterior, c(list(case[[1]]), case[[2]])))
    code <- factor(case[[3]], c("ok", "tolerance", "piled", "underflow", "error"))
    expect_identical(s$statusCode, !!code)
    expect_identical(as.data.frame(s)$statusCode, !!code)
    expect_identical(s$status == "ok", !!(case[[3]] == "ok"))
  }
  # a weight or constant that is not finite is an error, whichever text says so
  code <- function(logNormConst, status) {
    as.character(tarnwick:::statusCode(list(logNormConst = logNormConst, status = status)))
  }
  expect_identical(code(NaN, "weight is NaN at w = 1"), "error")
  expect_identical(code(Inf, "normalising constant is Inf"), "error")
  # a person that fails is an error row; the codes survive a checkpoint
  file <- tempfile(fileext = ".rds")
  run <- function() {
    suppressWarnings(runCohort(list(a = p, b = list(), c = censor(p, 1:3)), progress = FALSE,
                               upper = 1, checkpoint = file))
  }
  first <- run()
  expect_identical(as.character(first$statusCode), c("piled", "error", "piled"))
  expect_identical(run()$statusCode, first$statusCode)
})
