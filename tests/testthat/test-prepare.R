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
    list(quote(prepareMeasurements(meas, persons, cd4Unit = "cells")), paste0(
      "`cd4Unit` must be one of \"sqrt\", \"cells/uL\", \"cells/\u00b5L\", \"cells/mm3\", ",
      "\"10^6/L\" (sqrt is the model's scale; case and spaces aside)")),
    list(quote(prepareMeasurements(meas, persons, vlUnit = "log")), paste0(
      "`vlUnit` must be one of \"log10\", \"log10 copies/mL\", \"copies/mL\" (log10 is the ",
      "model's scale; case and spaces aside)")),
    list(quote(prepareMeasurements(meas, persons, replicates = "median")),
         "`replicates` must be \"problem\", \"mean\" or \"first\""),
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
  replicate <- paste0(
    "rows 32 and 33 hold different CD4 values on 2017-11-28: 875 and 1138; replicates = ",
    "\"mean\" averages them on the model's scale, \"first\" keeps the first")
  expect_input_error(suppressMessages(prepareMeasurements(
    x$measurements, x$persons, cd4Unit = "cells/uL", vlUnit = "copies/mL")),
    paste("person P06:", replicate))
  conditions <- list()
  keep <- function(cnd) {
    conditions[[length(conditions) + 1]] <<- cnd
    tryInvokeRestart(if (inherits(cnd, "warning")) "muffleWarning" else "muffleMessage")
  }
  meas <- withCallingHandlers(
    prepareMeasurements(x$measurements, x$persons, cd4Unit = "cells/uL", vlUnit = "copies/mL",
                        onError = "drop"),
    warning = keep, message = keep)
  expect_identical(meas$rawValue[meas$censored], "<50")
  cohort <- withCallingHandlers(buildCohort(meas, x$persons, exampleModel(), onError = "drop"),
                                warning = keep)
  # P06 is left out once, by prepareMeasurements(), and its problem reaches the cohort
  expect_identical(vapply(conditions, conditionMessage, ""), c(
    "prepareMeasurements: 1 measurement on or after the start of treatment dropped\n",
    paste0("9 rows of 1 person left out for 1 problem; the table of problems is ",
           "attr(, \"problems\") of the result"),
    "1 exact duplicate measurement row dropped: row 15 (person P03)"))
  expect_identical(attr(cohort, "problems")$problem, replicate)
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

# The problems (as lines) or the message of the condition a call ends in.
outcome <- function(expr) {
  cnd <- tryCatch({ expr; NULL }, error = identity, warning = identity)
  if (is.null(cnd)) return(list(class = "none", text = character()))
  text <- if (is.null(cnd$problems)) conditionMessage(cnd) else problemLines(cnd$problems)
  list(class = class(cnd)[1], text = text)
}

test_that("mistakes analysts make name their likely cause", {
  meas <- raw_measurements()
  persons <- raw_persons()
  model <- exampleModel()
  edit <- function(x, column, value, row) { x[[column]][row] <- value; x }
  prepare <- function(m = meas, p = persons, ...) {
    suppressMessages(prepareMeasurements(m, p, cd4Unit = "cells/uL", vlUnit = "copies/mL", ...))
  }
  build <- function(m = prepare(), p = persons, ...) buildCohort(m, p, model, ...)
  onScale <- data.frame(id = "a", marker = c("VL", "CD4", "CD4"), value = c(20.2, 4.4, 19),
                        time = c(0, 0, 0.5), age = 34 + c(0, 0, 0.5), calendar = 14 + c(0, 0, 0.5))
  today <- Sys.Date()
  utils::data("examplePerson", package = "tarnwick", envir = environment())
  swapText <- function(rows, time, as) sprintf(
    "person a: rows %s (CD4) and %s (VL) at time %s look swapped: as VL and CD4 they would be %s",
    rows[1], rows[2], time, as)
  cases <- list(
    list(what = "a CD4 count of 0, a missing-value code",
         call = quote(build(prepare(edit(meas, "value", "0", 2)))),
         class = "tarnwick_problems_error", text = paste0(
           "person a: CD4 value 0 in row 2: a CD4 count of 0 is most often a missing-value code; ",
           "leave the row out, or keep it with `ranges = NULL`")),
    list(what = "a measurement dated 2105",
         call = quote(prepare(edit(meas, "date", as.Date("2105-03-01"), 3))),
         class = "tarnwick_problems_error", text = sprintf(paste0(
           "person a: column \"date\" has 2105-03-01 in row 3, outside 1980-01-01 to %s (today): ",
           "a typing mistake?"), today)),
    list(what = "a diagnosis dated 1890",
         call = quote(prepare(p = edit(persons, "diagnosis", as.Date("1890-06-30"), 1))),
         class = "tarnwick_problems_error", text = c(sprintf(paste0(
           "person a: column \"diagnosis\" of `persons` has 1890-06-30 in row 1, outside ",
           "1980-01-01 to %s (today): a typing mistake?"), today),
           "person a: row 1 of `persons` has a birth on 1980-03-15, after the diagnosis on 1890-06-30")),
    list(what = "a viral load in the CD4 row, as counts",
         call = quote(build(prepare(edit(edit(meas, "value", "410", 1), "value", "25000", 2)))),
         class = "tarnwick_problems_error", text = c(
           paste0("person a: CD4 value 158.1139 in row 2 is above the model's scale (square root ",
                  "of cells/uL, 0 to 60): given as \"25000\""),
           swapText(2:1, "0.005475702", "4.39794 and 20.24846"))),
    list(what = "a CD4 value in the viral-load row, on the model's scale",
         call = quote(build(onScale, persons[1, ])),
         class = "tarnwick_problems_error", text = c(
           paste0("person a: VL value 20.2 in row 1 is above the model's scale (log10 copies/mL, ",
                  "0 to 8): copies/mL? the model takes their log10 (prepareMeasurements(vlUnit = ",
                  "\"copies/mL\"))"),
           swapText(2:1, "0", "4.4 and 20.2"))),
    list(what = "an arrival before birth",
         call = quote(build(p = transform(persons, arrival = as.Date(c("1975-01-01", NA))))),
         class = "tarnwick_problems_error",
         text = "person a: arrival on 1975-01-01 is before the birth on 1980-03-15"),
    list(what = "an arrival after the diagnosis",
         call = quote(build(p = transform(persons, arrival = as.Date(c("2015-01-01", NA))))),
         class = "tarnwick_problems_error", text = paste0(
           "person a: arrival on 2015-01-01 is after the diagnosis on 2014-06-30: infection ",
           "before arrival is then certain; leave \"arrival\" NA for a person diagnosed before ",
           "arriving")),
    list(what = "empty ids", call = quote(prepare(edit(meas, "id", "", 3:4))),
         class = "tarnwick_input_error", text = "`measurements` has an empty id in row 3 (2 rows)"),
    list(what = "an empty id in the builder", call = quote(build(edit(prepare(), "id", " ", 5))),
         class = "tarnwick_input_error", text = "`measurements` has an empty id in row 5"),
    list(what = "a replicate CD4 count",
         call = quote(prepare(rbind(meas, edit(meas[2, ], "value", "450", 1)))),
         class = "tarnwick_problems_error", text = paste0(
           "person a: rows 2 and 21 hold different CD4 values on 2014-07-02: 410 and 450; ",
           "replicates = \"mean\" averages them on the model's scale, \"first\" keeps the first")),
    list(what = "raw values with the units left out",
         call = quote(prepareMeasurements(meas[1:2, ], persons)),
         class = "tarnwick_problems_error", text = c(
           paste0("person a: VL value 25000 in row 1 is above the model's scale (log10 copies/mL, ",
                  "0 to 8): copies/mL? the model takes their log10 (prepareMeasurements(vlUnit = ",
                  "\"copies/mL\"))"),
           paste0("person a: CD4 value 410 in row 2 is above the model's scale (square root of ",
                  "cells/uL, 0 to 60): cells/uL? the model takes their square root ",
                  "(prepareMeasurements(cd4Unit = \"cells/uL\"))"))),
    list(what = "limits beyond any shift", call = quote(summarisePosterior(examplePerson, upper = 1e20)),
         class = "tarnwick_input_error", text = paste0(
           "`upper` is 1e+20, beyond any shift the model describes (at most 120 years, a ",
           "lifetime); the person's interval is 0 to 12")))
  for (case in cases) {
    got <- outcome(eval(case$call))
    expect_identical(got, case[c("class", "text")], label = case$what)
  }
})

test_that("units are matched as laboratories write them", {
  meas <- raw_measurements()[1:3, ]
  persons <- raw_persons()
  want <- prepareMeasurements(meas, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL")$value
  for (cd4 in c("cells/uL", "CELLS/UL", "cells/\u00b5L", "cells/\u03bcl", "cells/mm3", "10^6/L")) {
    for (vl in c("copies/mL", "copies/ml", "Copies / mL")) {
      got <- prepareMeasurements(meas, persons, cd4Unit = cd4, vlUnit = vl)$value
      expect_identical(got, want, label = paste(cd4, vl))
    }
  }
  logged <- transform(meas, value = c("4.39794", "410", "380"))
  expect_identical(prepareMeasurements(logged, persons, cd4Unit = "cells/uL",
                                       vlUnit = "log10 copies/mL")$value,
                   c(4.39794, sqrt(410), sqrt(380)))
})

test_that("replicates are averaged on the model's scale or the first kept, and counted", {
  meas <- raw_measurements()[1:4, ]
  persons <- raw_persons()
  twice <- rbind(meas, transform(meas[2, ], value = "450"), transform(meas[1, ], value = "<50"))
  prepare <- function(how) {
    prepareMeasurements(twice, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL",
                        replicates = how)
  }
  cases <- list(
    list(how = "mean", values = c(log10(25000), mean(sqrt(c(410, 450))), sqrt(380), log10(50)),
         raw = c("25000, <50", "410, 450", "380", "<50"), message = paste0(
           "prepareMeasurements: 2 sets of replicates of one marker on one date (4 rows) ",
           "averaged on the model's scale, one row each\n")),
    list(how = "first", values = c(log10(25000), sqrt(410), sqrt(380), log10(50)),
         raw = c("25000", "410", "380", "<50"), message = paste0(
           "prepareMeasurements: 2 sets of replicates of one marker on one date (4 rows) kept ",
           "as the first row of each, 2 rows dropped\n")))
  for (case in cases) {
    m <- expect_message(out <- prepare(case$how), class = "tarnwick_dropped_message")
    expect_identical(conditionMessage(m), case$message)
    expect_identical(out$value, case$values)
    expect_identical(out$rawValue, case$raw)
    # a measured value outweighs one below the detection limit
    expect_identical(out$censored, c(FALSE, FALSE, FALSE, TRUE))
  }
})

test_that("persons left out while preparing are left out once, with one table of problems", {
  meas <- raw_measurements()
  persons <- raw_persons()
  meas$value[2] <- "abc"
  prepared <- suppressMessages(suppressWarnings(prepareMeasurements(
    meas, persons, cd4Unit = "cells/uL", vlUnit = "copies/mL", onError = "drop")))
  expect_silent(cohort <- buildCohort(prepared, persons, exampleModel()))
  expect_named(cohort, "b")
  expect_identical(attr(cohort, "problems"), attr(prepared, "problems"))
  # a new problem of the builder joins those of preparing, in one table
  late <- transform(persons, arrival = as.Date(c(NA, "2017-01-01")))
  e <- expect_error(buildCohort(prepared, late, exampleModel()), class = "tarnwick_problems_error")
  expect_identical(e$problems$person, c("a", "b"))
  w <- expect_warning(cohort <- buildCohort(prepared, late, exampleModel(), onError = "drop"),
                      class = "tarnwick_problems_warning")
  expect_match(conditionMessage(w), "^1 person \\(3 measurement rows\\) left out for 1 problem")
  expect_identical(attr(cohort, "problems")$person, c("a", "b"))
})

test_that("factor ids keep their type and levels", {
  meas <- transform(raw_measurements(), id = factor(id, levels = c("b", "a", "z")))
  persons <- transform(raw_persons(), id = factor(id, levels = c("b", "a", "z")))
  prepared <- suppressMessages(prepareMeasurements(meas, persons, cd4Unit = "cells/uL",
                                                   vlUnit = "copies/mL"))
  expect_identical(prepared$id, meas$id[1:7])
  out <- runCohort(buildCohort(prepared, persons, exampleModel()), progress = FALSE)
  expect_identical(out$id, persons$id)
})
