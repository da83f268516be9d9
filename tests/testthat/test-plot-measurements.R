# A person's measurements against the model's mean trajectories.

test_that("the measurements are drawn with the mean at the median shift and its band", {
  p <- bundled_person()
  s <- summarisePosterior(p)
  d <- png_of("measurements-bundled", plotMeasurements(p), height = 640)
  expect_equal(d$shift, c(median = s$median, ciLower = s$ciLower, ciUpper = s$ciUpper))
  expect_identical(d$VL$observed, data.frame(time = p$vlData$DTime, value = p$y[1:6],
                                             censored = FALSE))
  expect_identical(d$CD4$observed, data.frame(time = p$cd4Data$DTime, value = p$y[7:16],
                                              censored = FALSE))
  # Reference: the stacked mean of the plain-R designs (viral loads first),
  # at the measurement times, for the median shift and the interval's ends.
  panels <- tarnwick:::markerPanels(p)
  for (w in c(s$median, s$ciLower, s$ciUpper)) {
    mu <- oracle_mean(p, w)
    expect_equal(tarnwick:::markerMean(panels$VL, w, p$vlData$DTime), mu[1:6], tolerance = 1e-12)
    expect_equal(tarnwick:::markerMean(panels$CD4, w, p$cd4Data$DTime), mu[7:16],
                 tolerance = 1e-12)
  }
  for (marker in c("VL", "CD4")) {
    m <- d[[marker]]
    # the trajectory starts at the infection, the band where every shift's has
    expect_equal(m$mean$time[1], -s$median)
    expect_equal(m$band$time[1], -s$ciLower)
    expect_gte(max(m$mean$time), max(m$observed$time))
    at <- m$mean$time >= -s$ciLower
    inside <- stats::approx(m$band$time, m$band$lower, m$mean$time[at])$y <= m$mean$value[at] + 1e-9 &
      m$mean$value[at] <= stats::approx(m$band$time, m$band$upper, m$mean$time[at])$y + 1e-9
    expect_true(all(inside))
    ends <- vapply(c(s$ciLower, s$ciUpper), function(w) {
      tarnwick:::markerMean(panels[[marker]], w, max(m$band$time))
    }, 0)
    expect_lte(m$band$lower[nrow(m$band)], min(ends))
    expect_gte(m$band$upper[nrow(m$band)], max(ends))
  }
})

test_that("a person measured on one marker gets an empty panel for the other", {
  model <- exampleModel()
  meas <- data.frame(marker = "CD4", value = c(21, 20.4, 19), time = c(0, 0.5, 1.2),
                     age = 30 + c(0, 0.5, 1.2), calendar = 15 + c(0, 0.5, 1.2))
  p <- buildPerson(meas, list(gender = "male", region = "west", trans = "sexual"), model, id = 7)
  d <- png_of("measurements-cd4-only", plotMeasurements(p), height = 640)
  expect_null(d$VL$mean)
  expect_identical(nrow(d$VL$observed), 0L)
  expect_identical(d$CD4$observed$value, c(21, 20.4, 19))
  expect_input_error(plotMeasurements(p, shifts = 1), "`shifts` must be a whole number of at least 2")
})

test_that("a viral load below its detection limit is drawn at the limit, flagged", {
  p <- censor(bundled_person(), 5, 1.7)
  d <- png_of("measurements-censored", plotMeasurements(p), height = 640)
  expect_identical(d$VL$observed$censored, c(FALSE, FALSE, FALSE, FALSE, TRUE, FALSE))
  expect_identical(d$VL$observed$value[5], 1.7)
  expect_identical(d$CD4$observed$censored, rep(FALSE, 10))
})

test_that("natural units label the transformed axes, and the detection limit is drawn", {
  p <- bundled_person()
  p$censored <- p$y[1:6] <= sort(p$y[1:6])[2]
  p$y[1:6][p$censored] <- max(p$y[1:6][p$censored])
  d <- png_of("measurements-natural", plotMeasurements(p), height = 640)
  # the CD4 ticks are square roots of round counts of cells/uL, the viral
  # load's log10 of copies/mL
  cd4 <- d$CD4$ticks
  expect_equal(cd4$at^2, as.numeric(gsub(",", "", cd4$label)), tolerance = 1e-12)
  expect_equal(cd4$at^2, round(cd4$at^2), tolerance = 1e-12)
  vl <- d$VL$ticks
  expect_equal(10^vl$at, as.numeric(gsub(",", "", vl$label)), tolerance = 1e-12)
  expect_identical(d$VL$limits, max(p$y[1:6][p$censored]))
  expect_length(d$CD4$limits, 0L)
  model <- png_of("measurements-model-units", plotMeasurements(p, units = "model"), height = 640)
  expect_null(model$CD4$ticks)
  expect_error(plotMeasurements(p, units = "log"), "should be one of")
})
