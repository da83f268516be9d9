# The ggplot2 figures draw the tables the base graphics draw.

gg_png <- function(name, plot) {
  file <- file.path(Sys.getenv("TARNWICK_PLOT_DIR", tempdir()), paste0("gg-", name, ".png"))
  ggplot2::ggsave(file, plot, width = 7, height = 5, dpi = 100)
  expect_gt(file.size(file), 1000)
  plot
}

test_that("autoplot() draws the cohort, group, delay and person figures", {
  skip_if_not_installed("ggplot2")
  model <- exampleModel()
  set.seed(8)
  sim <- simulateCohort(model, 24)
  est <- suppressWarnings(runCohort(buildCohort(sim$measurements, sim$persons, model,
                                                ranges = NULL), within = c(5, Inf),
                                     progress = FALSE))
  base <- offscreen(plot(est, which = "intervals", by = "region"))$intervals
  p <- gg_png("intervals-by-region", ggplot2::autoplot(est, by = "region"))
  expect_s3_class(p, "ggplot")
  expect_identical(p$data, base)
  p <- gg_png("infections", ggplot2::autoplot(est, which = "infections"))
  expect_equal(p$data[names(cohortInfections(est))], cohortInfections(est), ignore_attr = TRUE)
  set.seed(1)
  g <- groupTable(est, by = "region", n = 50)
  p <- gg_png("forest", ggplot2::autoplot(g))
  expect_identical(p$data$share, offscreen(plot(g))$share)
  d <- delayDistribution(est, by = "gender", points = 50)
  p <- gg_png("delays", ggplot2::autoplot(d, type = "cdf"))
  expect_identical(p$data$y, d$cdf)
  person <- structure(bundled_person(), class = c("tarnwick_person", "list"))
  p <- gg_png("person", ggplot2::autoplot(person, within = c(2, Inf)))
  expect_equal(p$data, offscreen(plotPosterior(person))$curve)
  expect_match(p$labels$subtitle, "^probability of the range asked: 0\\.[0-9]{2}$")
})

test_that("a person's measurements are drawn in natural units, one marker per figure", {
  skip_if_not_installed("ggplot2")
  person <- structure(bundled_person(), class = c("tarnwick_person", "list"))
  nV <- nrow(person$vlData)
  # the lowest viral load reported below a limit at its value
  low <- which.min(person$y[seq_len(nV)])
  person$censored <- seq_len(nV) == low
  base <- offscreen(plotMeasurements(person))
  cases <- list(list(marker = "VL", natural = function(v) 10^v),
                list(marker = "CD4", natural = function(v) v^2))
  for (case in cases) {
    p <- gg_png(paste0("measurements-", case$marker),
                ggplot2::autoplot(person, which = "measurements", marker = case$marker))
    drawn <- base[[case$marker]]
    expect_equal(p$data$value, case$natural(drawn$observed$value), info = case$marker)
    expect_equal(p$data$time, drawn$observed$time)
    expect_identical(p$labels$y, unitLabels$natural[[case$marker]])
  }
  vl <- ggplot2::autoplot(person, which = "measurements")
  expect_identical(vl$labels$y, unitLabels$natural[["VL"]])
  expect_identical(vl$data$shape[low], "below its detection limit")
  expect_true(all(vl$data$shape[-low] == "measured"))
  noVL <- person
  noVL$y <- noVL$y[-seq_len(nV)]
  noVL$vlData <- noVL$vlData[0, ]
  noVL$vlSpec$dm <- noVL$vlSpec$dm[0, , drop = FALSE]
  noVL$reSpec$dm <- noVL$reSpec$dm[-seq_len(nV), , drop = FALSE]
  noVL$reData <- noVL$reData[-seq_len(nV), ]
  noVL$residCov <- noVL$residCov[-seq_len(nV), -seq_len(nV)]
  noVL$censored <- logical()
  expect_identical(ggplot2::autoplot(noVL, which = "measurements")$labels$y,
                   unitLabels$natural[["CD4"]])
  expect_input_error(ggplot2::autoplot(noVL, which = "measurements", marker = "VL"),
                     "the person has no viral-load measurements to draw")
})
