# Two persons as an extract holds them: dates, cells/uL, copies/mL, "<50";
# person b starts treatment on 2017-01-01, after two of its measurements.
raw_persons <- function() {
  data.frame(id = c("a", "b"), gender = "male", region = "south", trans = "injecting",
             birth = as.Date(c("1980-03-15", "1990-07-01")),
             diagnosis = as.Date(c("2014-06-30", "2016-01-10")),
             treatment = as.Date(c(NA, "2017-01-01")))
}
raw_measurements <- function() {
  data.frame(id = rep(c("a", "b"), c(4, 5)),
             marker = c("VL", "CD4", "CD4", "VL", "CD4", "VL", "CD4", "VL", "CD4"),
             date = as.Date(c("2014-07-02", "2014-07-02", "2015-01-15", "2015-01-15",
                              "2016-01-12", "2016-01-12", "2016-08-01", "2017-02-01",
                              "2017-03-01")),
             value = c("25000", "410", "380", "<50", "200", "120000", "180", "<50", "500"))
}

test_that("dates give exact years, raw units the model's scale, and treatment ends the rows", {
  meas <- raw_measurements()
  persons <- raw_persons()
  before <- list(deep_copy(meas), deep_copy(persons))
  m <- expect_message(
    out <- prepareMeasurements(meas, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL"),
    class = "tarnwick_dropped_message")
  expect_identical(conditionMessage(m), paste0(
    "prepareMeasurements: 2 measurements on or after the start of treatment dropped\n"))
  expect_unchanged(list(meas, persons), before)
  expect_identical(rownames(out), as.character(1:7))
  expect_named(out, c("id", "marker", "date", "value", "rawValue", "censored", "time", "age",
                      "calendar"))
  expect_identical(out$value, c(log10(25000), sqrt(410), sqrt(380), log10(50), sqrt(200),
                                log10(120000), sqrt(180)))
  expect_identical(out$rawValue, meas$value[1:7])
  expect_identical(out$censored, c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE))
  # years of 365.25 days: 2 and 199 days after diagnosis, calendar time from 2000-01-01
  expect_identical(out$time[1:4], c(2, 2, 199, 199) / 365.25)
  expect_identical(out$calendar[1], as.numeric(as.Date("2014-07-02") - as.Date("2000-01-01")) / 365.25)
  ageDx <- as.numeric(persons$diagnosis - persons$birth) / 365.25
  expect_equal(out$age - out$time, ageDx[c(1, 1, 1, 1, 2, 2, 2)], tolerance = 1e-14)
  expect_identical(nrow(attr(out, "problems")), 0L)

  # values already on the model's scale stay as they are
  onScale <- transform(meas[c(1, 2, 5), ], value = c(4.4, 20.2, 14.1))
  kept <- prepareMeasurements(onScale, persons)
  expect_identical(kept$value, c(4.4, 20.2, 14.1))
  expect_identical(kept$censored, rep(FALSE, 3))

  # the builder takes the value below the limit as censored at the limit
  model <- exampleModel()
  cohort <- buildCohort(out, persons, model)
  expect_identical(cohort[["a"]]$y, c(log10(25000), log10(50), sqrt(410), sqrt(380)))
  expect_identical(cohort[["a"]]$censored, c(FALSE, TRUE))
  expect_null(cohort[["b"]]$censored)
  expect_identical(cohort[["a"]]$diagnosis, as.Date("2014-06-30"))
  # the builder's messages name the rows, the dates and the values as given
  clash <- rbind(out, transform(out[2, ], value = sqrt(450), rawValue = "450"))
  tooHigh <- transform(out, value = replace(value, 3, sqrt(38000)),
                       rawValue = replace(rawValue, 3, "38000"))
  expect_input_error(buildCohort(clash, persons, model), paste0(
    "person a: rows 2 and 21 hold different CD4 values at time 0.005475702 (2014-07-02): ",
    "20.24846 and 21.2132, given as 410 and 450"))
  expect_input_error(buildCohort(tooHigh, persons, model), paste0(
    "person a: CD4 value 194.9359 in row 3 is above the model's scale (square root of cells/uL, ",
    "0 to 60): given as \"38000\""))
})

test_that("faults of the rows are reported at once, or their persons dropped", {
  meas <- raw_measurements()
  persons <- raw_persons()
  edit <- function(x, column, value, row) { x[[column]][row] <- value; x }
  prepare <- function(m = meas, p = persons, ...) {
    suppressMessages(prepareMeasurements(m, p, cd4Unit = "cells/uL", vlUnit = "copies/mL", ...))
  }
  cases <- list(
    list(rows = edit(meas, "id", "c", 4), msg = "person c: the id of row 4 has no row in `persons`"),
    list(rows = edit(meas, "date", NA, 2), msg = "person a: column \"date\" is NA in row 2"),
    list(rows = edit(meas, "date", as.Date("2014-06-01"), 1),
         msg = "person a: row 1 is dated 2014-06-01, before the diagnosis on 2014-06-30"),
    list(rows = edit(meas, "value", "abc", 2), msg = paste0(
      "person a: column \"value\" has \"abc\" in row 2: neither a number nor \"<limit\" (below a ",
      "detection limit)")),
    list(rows = edit(meas, "value", "-5", 2), msg = "person a: CD4 count -5 cells/uL in row 2 is negative"),
    list(rows = edit(meas, "value", "0", 1), msg = paste0(
      "person a: viral load 0 copies/mL in row 1 has no log10; a value below a detection limit ",
      "is written as \"<50\"")),
    list(table = rbind(persons, persons[1, ]), msg = "person a: rows 1 and 3 of `persons` hold the same person"),
    list(table = edit(persons, "diagnosis", NA, 2),
         msg = "person b: column \"diagnosis\" of `persons` is NA in row 2"),
    list(table = edit(persons, "birth", as.Date("2017-01-01"), 2), msg = paste0(
      "person b: row 2 of `persons` has a birth on 2017-01-01, after the diagnosis on 2016-01-10")))
  for (case in cases) {
    expect_input_error(prepare(if (is.null(case$rows)) meas else case$rows,
                               if (is.null(case$table)) persons else case$table), case$msg)
  }
  # with onError = "drop" the other person's rows come through
  bad <- edit(meas, "value", "abc", 2)
  w <- expect_warning(out <- prepare(bad, onError = "drop"), class = "tarnwick_problems_warning")
  expect_identical(conditionMessage(w), paste0(
    "4 rows of 1 person left out for 1 problem; the table of problems is attr(, \"problems\") of ",
    "the result"))
  expect_identical(rownames(out), as.character(5:7))
  expect_identical(attr(out, "problems")$row, "2")
})

test_that("malformed tables and arguments stop at once", {
  meas <- raw_measurements()
  persons <- raw_persons()
  cases <- list(
    list(quote(prepareMeasurements(transform(meas, date = as.character(date)), persons)), paste0(
      "column \"date\" of `measurements` is not a Date; as.Date() makes one from text such as ",
      "\"2014-06-30\"")),
    list(quote(prepareMeasurements(meas, persons[-5])), "`persons` lack column \"birth\""),
    list(quote(prepareMeasurements(meas, persons, cd4Unit = "cells")),
         "`cd4Unit` must be \"sqrt\" (the model's scale) or \"cells/uL\""),
    list(quote(prepareMeasurements(meas, persons, vlUnit = "log")),
         "`vlUnit` must be \"log10\" (the model's scale) or \"copies/mL\""),
    list(quote(prepareMeasurements(cbind(meas, time = 1), persons)),
         "`measurements` already have column \"time\", which prepareMeasurements() makes"),
    list(quote(prepareMeasurements(meas, persons, onError = "skip")),
         "`onError` must be \"stop\" or \"drop\""),
    list(quote(prepareMeasurements(as.list(meas), persons)), "`measurements` must be a data frame"),
    list(quote(prepareMeasurements(meas, transform(persons, id = c("a", NA)))),
         "`persons` has a missing id in row 2"))
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("the bundled extract goes from dates and counts to infection before arrival", {
  e <- new.env()
  utils::data("exampleExtract", package = "tarnwick", envir = e)
  x <- e$exampleExtract
  before <- deep_copy(x)
  m <- expect_message(meas <- prepareMeasurements(x$measurements, x$persons, cd4Unit = "cells/uL",
                                                  vlUnit = "copies/mL"),
                      class = "tarnwick_dropped_message")
  expect_identical(conditionMessage(m),
                   "prepareMeasurements: 1 measurement on or after the start of treatment dropped\n")
  expect_identical(meas$rawValue[meas$censored], "<50")
  warnings <- list()
  cohort <- withCallingHandlers(
    buildCohort(meas, x$persons, exampleModel(), onError = "drop"),
    warning = function(w) {
      warnings[[length(warnings) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_identical(vapply(warnings, conditionMessage, ""), c(
    "1 exact duplicate measurement row dropped: row 15 (person P03)",
    paste0("1 person (9 measurement rows) left out for 1 problem; the table of problems is ",
           "attr(, \"problems\") of the result")))
  expect_identical(attr(cohort, "problems")$problem, paste0(
    "rows 32 and 33 hold different CD4 values at time 0.1560575 (2017-11-28): 29.5804 and ",
    "33.73426, given as 875 and 1138"))
  expect_named(cohort, sprintf("P%02d", c(1:5, 7:8)))
  est <- runCohort(cohort, progress = FALSE)
  expect_identical(est$status, rep("ok", 7))
  migrant <- !is.na(est$arrival)
  expect_identical(migrant, c(rep(TRUE, 5), FALSE, FALSE))
  expect_true(all(est$prob[migrant] > 0 & est$prob[migrant] < 1))
  # the reference engine gives the same probabilities (band 1e-7), and refuses the
  # person with a value below the detection limit
  censored <- vapply(cohort, function(p) !is.null(p$censored), NA)
  expect_identical(names(which(censored)), "P04")
  ref <- suppressWarnings(runCohort(cohort, progress = FALSE, engine = "reference"))
  expect_equal(est$prob[!censored], ref$prob[!censored], tolerance = 1e-7)
  expect_match(ref$status[censored], "^error: censored viral loads need engine = \"fast\"")
  expect_unchanged(x, before)
})
