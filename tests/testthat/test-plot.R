# The posterior plot: what it draws, checked on its return value, with the
# picture written to a PNG file.

# The narrow posterior of the report: 95% interval about 10.65 to 10.67,
# peak about 57 per year; 200 equally spaced points over [0, 15] miss it.
narrow_report <- function() narrow_person(s = 0.0015, shift = 10.65, interval = c(lower = 0, upper = 15))

test_that("the plot draws the normalised density, shades the interval and marks the median", {
  # Closed form: known_person(1.5, 2) on [0.5, 12].
  p <- known_person(1.5, 2)
  want <- known_answer(p, 0.5, 12)
  d <- png_of("posterior-known", expect_invisible(
    plotPosterior(p, 0.5, 12, points = 50, xlab = "w", truth = NULL, diagnosis = NULL)))
  expect_identical(names(d), c("curve", "median", "interval", "level", "mode", "xlim", "prior",
                               "truth", "dates", "main", "within", "prob", "axis"))
  expect_identical(names(d$curve), c("w", "density"))
  expect_equal(d$curve$density, want$density(d$curve$w), tolerance = 1e-8)
  expect_equal(d$median, want$quantile(0.5), tolerance = 1e-8)
  expect_equal(d$interval, want$quantile(c(0.025, 0.975)), tolerance = 1e-8)
  expect_true(all(c(d$median, d$interval) %in% d$curve$w))
  expect_identical(d$main, "p")
  expect_null(d$truth)
  expect_null(d$dates)
  # a 50% interval, and the same figures from the reference engine
  r <- png_of("posterior-known-reference", plotPosterior(p, 0.5, 12, level = 0.5,
                                                          engine = "reference"))
  expect_equal(r$interval, want$quantile(c(0.25, 0.75)), tolerance = 1e-8)
  expect_equal(r$curve$density, want$density(r$curve$w), tolerance = 1e-8)
  expect_null(r$mode)
})

test_that("the plot zooms to the mass and draws a narrow peak at its height", {
  # Reference: VPostW on a grid of 20001 points over the mass, its peak and
  # quantiles. Band: the drawn range holds the 0.1% and 99.9% quantiles and is
  # at most 1.5 times their distance; the drawn peak within 1% of the true.
  p <- narrow_report()
  s <- summarisePosterior(p)
  ref <- grid_posterior(p, s$median - 0.1, s$median + 0.1)
  d <- png_of("posterior-narrow", plotPosterior(p))
  tails <- ref$quantile(c(0.001, 0.999))
  expect_lte(d$xlim[1], tails[1])
  expect_gte(d$xlim[2], tails[2])
  expect_lte(diff(d$xlim), 1.5 * diff(tails))
  expect_equal(max(d$curve$density), max(ref$density), tolerance = 0.01)
  expect_equal(d$interval, ref$quantile(c(0.025, 0.975)), tolerance = 1e-6)
  # without the zoom the peak is still found, among far coarser points
  whole <- png_of("posterior-narrow-whole", plotPosterior(p, zoom = FALSE, points = 200))
  expect_identical(whole$xlim, c(0, 15))
  expect_equal(max(whole$curve$density), max(ref$density), tolerance = 0.01)
  # a wide posterior is drawn on its whole interval when its tails reach near the ends
  wide <- png_of("posterior-bundled", plotPosterior(bundled_person()))
  expect_identical(wide$xlim, c(0, 12))
})

test_that("the curve gathers points where it bends and meets its tolerance between them", {
  # Chord check: between neighbouring points the density departs from the
  # straight line by at most a thousandth of the peak (checked at midpoints).
  p <- narrow_report()
  d <- png_of("posterior-narrow-coarse", plotPosterior(p, points = 5))
  x <- d$curve$w
  mid <- (x[-1] + x[-length(x)]) / 2
  s <- summarisePosterior(p)
  exact <- exp(tarnwick:::logPostW(mid, p) - s$logNormConst)
  chord <- (d$curve$density[-1] + d$curve$density[-length(x)]) / 2
  expect_lte(max(abs(exact - chord)), 1e-3 * max(d$curve$density))
  expect_gt(length(x), 20)
})

test_that("the prior is drawn normalised on the interval, the truth and the dates marked", {
  p <- bundled_person()
  d <- png_of("posterior-prior", plotPosterior(p, prior = TRUE, zoom = FALSE))
  # Reference: the prior term from its formula, integrated by stats::integrate.
  prior <- function(w) {
    eta <- drop(cbind(1, p$priorDesign[1, 2], p$priorDesign[1, 3] - w, p$priorDesign[1, 4]) %*%
                  p$priorCoef)
    exp(-(p$priorOffset + w)^p$priorShape * exp(eta))
  }
  mass <- stats::integrate(prior, 0, 12, rel.tol = 1e-12)$value
  expect_equal(d$prior$density, prior(d$prior$w) / mass, tolerance = 1e-8)
  expect_identical(d$truth, 2.3)
  # diagnosis at calendar time 14.5, 14.5 years of 365.25 days after
  # 2000-01-01: the infection w such years before; the tick of 1 January of
  # year Y sits at the days between them over 365.25
  diagnosed <- as.Date("2000-01-01") + 14.5 * 365.25
  expect_identical(d$dates$label, c("2004", "2006", "2008", "2010", "2012", "2014"))
  jan1 <- as.Date(paste0(d$dates$label, "-01-01"))
  expect_equal(d$dates$w, as.numeric(diagnosed - jan1) / 365.25, tolerance = 1e-12)
  p$diagnosis <- as.Date("2020-01-01")
  at <- png_of("posterior-dates", plotPosterior(p, truth = NULL))
  jan1 <- as.Date(paste0(at$dates$label, "-01-01"))
  expect_equal(at$dates$w, as.numeric(p$diagnosis - jan1) / 365.25, tolerance = 1e-12)
  expect_null(at$truth)
  none <- png_of("posterior-no-dates", plotPosterior(p, diagnosis = NULL))
  expect_null(none$dates)
  # a narrow posterior gets ticks of days, 10.65 years before mid-2014
  narrow <- png_of("posterior-narrow-dates", plotPosterior(narrow_report()))
  expect_identical(narrow$dates$label, c("Oct 27", "Nov 03", "Nov 10"))
})

test_that("further persons are added to the plot, titled by id", {
  p <- bundled_person()
  p$id <- "A12"
  other <- p
  other$y <- other$y + 0.3
  png_of("posterior-add", {
    first <- plotPosterior(p)
    usr <- graphics::par("usr")
    second <- plotPosterior(other, add = TRUE, col = "blue")
    expect_identical(graphics::par("usr"), usr)
  })
  expect_identical(first$main, "Person A12")
  expect_false(isTRUE(all.equal(first$median, second$median)))
})

test_that("a posterior that cannot be normalised draws nothing; bad arguments stop", {
  zero <- known_person(1.5, 2)
  zero$y <- zero$y + 1000
  e <- expect_error(plotPosterior(zero, 0, 10, engine = "reference"),
                    class = "tarnwick_integration_error")
  expect_identical(conditionMessage(e), paste("cannot normalise the posterior:",
                   "normalising constant is zero: the weight underflows on the whole interval"))
  p <- bundled_person()
  cases <- list(
    list(quote(plotPosterior(p, prior = NA)), "`prior` must be TRUE or FALSE"),
    list(quote(plotPosterior(p, add = "yes")), "`add` must be TRUE or FALSE"),
    list(quote(plotPosterior(p, level = 1)), "`level` must be a number between 0 and 1"),
    list(quote(plotPosterior(p, truth = "2")), "`truth` must be NULL or a finite number"),
    list(quote(plotPosterior(p, diagnosis = 2014.5)), "`diagnosis` must be NULL or a Date"),
    list(quote(plotPosterior(p, within = c(3, 1))), "`within` must be NULL or c(a, b) with a <= b"),
    list(quote(plotPosterior(p, diagnosis = NULL, axis = "date")),
         "`axis = \"date\"` needs the date of diagnosis"),
    list(quote(plotPosteriors(list(p, 1))), "`persons` must be a list of built persons")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("the question's range is hatched with its probability, on shift or date axes", {
  # Reference: the probability is summarisePosterior()'s for the same range.
  p <- bundled_person()
  p$diagnosis <- as.Date("2014-07-01")
  p$within <- c(3, Inf)
  want <- summarisePosterior(p, within = c(3, Inf))$prob
  d <- png_of("posterior-question", plotPosterior(p))
  expect_identical(d$within, c(3, Inf))
  expect_equal(d$prob, want, tolerance = 1e-8)
  expect_identical(d$axis, "shift")
  none <- plotPosterior(p, within = NULL)
  expect_null(none$within)
  expect_identical(none$prob, NA_real_)
  # on a date axis the curve is the same, over the infection dates
  onDates <- png_of("posterior-date-axis", plotPosterior(p, axis = "date"))
  expect_identical(onDates$axis, "date")
  expect_equal(onDates$curve, d$curve)
  # several persons on one axis: dates when all have them, named in the legend
  q <- p
  q$id <- "other"
  q$diagnosis <- as.Date("2010-01-01")
  q$y <- q$y + 0.3
  all <- png_of("posterior-persons", plotPosteriors(list(first = p, q)))
  expect_identical(names(all), c("first", "other"))
  expect_identical(vapply(all, `[[`, "", "axis"), c(first = "date", other = "date"))
  expect_identical(substr(attr(all, "legend"), 1, 21),
                   c("person first (median ", "person other (median "))
  # an added person lands on the axis of the plot it is added to
  png_of("posterior-added-on-dates", {
    plotPosterior(p, axis = "date")
    added <- plotPosterior(q, add = TRUE, col = "blue")
  })
  expect_identical(added$axis, "date")
  mixed <- png_of("posterior-persons-shift", plotPosteriors(list(p, q), axis = "shift"))
  expect_identical(unname(vapply(mixed, `[[`, "", "axis")), c("shift", "shift"))
})

test_that("a plot warns only of what the person's summary reports", {
  skip_unless_slow()
  # a simulated person with three censored viral loads whose summary is ok
  m <- tarnwick:::lowViralLoadModel()
  set.seed(3)
  sim <- simulateCohort(m, 26, detectionLimit = log10(50))
  p <- buildCohort(sim$measurements, sim$persons, m, ranges = NULL)[[26]]
  expect_identical(sum(p$censored), 3L)
  expect_identical(summarisePosterior(p)$status, "ok")
  expect_no_warning(png_of("posterior-censored-ok", plotPosterior(p)))
  expect_no_warning(png_of("measurements-censored-ok", plotMeasurements(p)))
})
