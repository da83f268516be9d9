# The bundled person's rows for persons `ids`, one block of 16 rows each, row
# names 1 to 16 * length(ids).
cohort_measurements <- function(ids) {
  one <- bundled_measurements()
  out <- do.call(rbind, lapply(ids, function(i) cbind(id = i, one)))
  rownames(out) <- NULL
  out
}
cohort_covariates <- function(ids) {
  data.frame(id = ids, gender = "male", region = "south", trans = "injecting")
}

test_that("a value off the model's scale names the person, the row, the value and the unit", {
  m <- exampleModel()
  meas <- bundled_measurements()
  edit <- function(column, value, row) { x <- meas; x[[column]][row] <- value; x }
  first <- meas[1, ]
  cases <- list(
    list(meas = edit("value", 420, 8), msg = paste0(
      "person 3: CD4 value 420 in row 8 is above the model's scale (square root of cells/uL, ",
      "0 to 60): cells/uL? the model takes their square root (prepareMeasurements(cd4Unit = ",
      "\"cells/uL\"))")),
    list(meas = edit("value", 42000, 2), msg = paste0(
      "person 3: VL value 42000 in row 2 is above the model's scale (log10 copies/mL, 0 to 8): ",
      "copies/mL? the model takes their log10 (prepareMeasurements(vlUnit = \"copies/mL\"))")),
    list(meas = edit("value", log(10^5.728), 2), msg = paste0(
      "person 3: VL value 13.18921 in row 2 is above the model's scale (log10 copies/mL, 0 to 8): ",
      "a natural log? the model takes log10 (divide by log(10))")),
    list(meas = edit("value", -1, 8), msg = paste0(
      "person 3: CD4 value -1 in row 8 is below the model's scale (square root of cells/uL, ",
      "0 to 60)")),
    list(meas = edit("value", 7.5, 2), ranges = list(VL = c(1, 7), CD4 = c(0, 40)), msg = paste0(
      "person 3: VL value 7.5 in row 2 is above the model's scale (log10 copies/mL, 1 to 7): ",
      "a natural log? the model takes log10 (divide by log(10))")),
    list(meas = transform(first, calendar = calendar + 2000), msg = paste0(
      "person 3: column \"calendar\" has 2014.52 in row 1: a calendar year? The model takes ",
      "years since 2000 (14.52)")),
    list(meas = transform(first, age = 12 * age),
         msg = "person 3: column \"age\" has 410.64 in row 1: not an age in years"),
    list(meas = transform(meas, age = floor(age)), msg = paste0(
      "person 3: columns \"age\" and \"time\" disagree on the value at diagnosis (age - time is ",
      "33.4 in row 4 and 34.1 in row 3): \"age\" must be the age at each measurement, not ",
      "rounded to whole years; prepareMeasurements() computes it from dates")),
    list(meas = transform(meas, time = as.Date("2014-07-01") + 1:16), msg = paste0(
      "person 3: column \"time\" holds dates, not years; prepareMeasurements() computes \"time\", ",
      "\"age\" and \"calendar\" from the dates of measurement, diagnosis and birth")))
  for (case in cases) {
    ranges <- if (is.null(case$ranges)) list(VL = c(0, 8), CD4 = c(0, 60)) else case$ranges
    expect_input_error(buildPerson(case$meas, bundled_covariates, m, id = 3, ranges = ranges),
                       case$msg)
  }
  # without the check, values off the scale are taken as they are
  p <- buildPerson(edit("value", -1, 8), bundled_covariates, m, ranges = NULL)
  expect_identical(p$y[8], -1)
  expect_input_error(buildPerson(meas, bundled_covariates, m, ranges = list(VL = c(0, 8))), paste0(
    "`ranges` must be NULL or a list of two increasing numbers for each of \"VL\" and \"CD4\""))
})

test_that("CD4 values that all look like log10 counts give a warning", {
  meas <- bundled_measurements()
  cd4 <- meas$marker == "CD4"
  meas$value[cd4] <- log10(meas$value[cd4]^2)
  w <- expect_warning(buildPerson(meas, bundled_covariates, exampleModel()),
                      class = "tarnwick_scale_warning")
  expect_identical(conditionMessage(w), paste0(
    "every CD4 value is at most 2.678704: on the model's scale (square root of cells/uL) a ",
    "count of at most 7.2 cells/uL throughout. log10 cells/uL? The model takes the square ",
    "root of cells/uL"))
  expect_no_warning(buildPerson(bundled_measurements(), bundled_covariates, exampleModel()))
})

test_that("text in a numeric column is named by person and row, whatever onError", {
  m <- exampleModel()
  meas <- cohort_measurements(1:3)
  cov <- cohort_covariates(1:3)
  limit <- meas
  limit$value[40] <- "<50"
  asText <- transform(meas, value = as.character(value))
  cases <- list(
    list(meas = limit, msg = paste0(
      "person 3: column \"value\" has \"<50\" in row 40, a value below a detection limit; ",
      "prepareMeasurements() reads it as the limit with censored = TRUE")),
    list(meas = transform(limit, time = replace(as.character(time), 3, "0.9y")), msg = paste0(
      "2 problems in 2 persons (all of them in the element `problems` of this condition):\n",
      "  person 3: column \"value\" has \"<50\" in row 40, a value below a detection limit; ",
      "prepareMeasurements() reads it as the limit with censored = TRUE\n",
      "  person 1: column \"time\" has \"0.9y\" in row 3, not a number")),
    list(meas = asText, msg = paste0(
      "column \"value\" is text, not numeric, though every entry reads as a number; convert it ",
      "with as.numeric()")))
  for (case in cases) {
    for (onError in c("stop", "drop")) {
      expect_input_error(buildCohort(case$meas, cov, m, onError = onError), case$msg)
    }
  }
  e <- expect_error(buildCohort(limit, cov, m), class = "tarnwick_problems_error")
  expect_identical(e$problems, data.frame(
    person = "3", row = "40", column = "value", value = "<50",
    problem = sub("^person 3: ", "", conditionMessage(e))))
})

test_that("a cohort reports every problem at once, or builds the valid persons without them", {
  m <- exampleModel()
  meas <- cohort_measurements(c(1:5, 8))
  meas$value[20] <- 420                                     # person 2, a CD4 count
  meas$marker[40] <- "cd4"                                  # person 3
  meas$calendar[33:48] <- meas$calendar[33:48] + 2000       # person 3, all rows
  cov <- cohort_covariates(c(1:6, 2))
  cov$region[4] <- "north"                                  # person 4
  before <- list(deep_copy(meas), deep_copy(cov))
  e <- expect_error(buildCohort(meas, cov, m), class = "tarnwick_problems_error")
  expect_s3_class(e, "tarnwick_input_error")
  p <- e$problems
  expect_identical(names(p), c("person", "row", "column", "value", "problem"))
  expect_identical(p$person, c("2", "8", "3", rep("3", 15), "4", "6"))
  expect_identical(p$row, c(NA, NA, "40", as.character(c(33:39, 41:48)), NA, NA))
  expect_identical(p$column, c("id", "id", "marker", rep("calendar", 15), "region", NA))
  expect_identical(p$value[c(1:4, 19)], c("2", "8", "cd4", "2014.52", "north"))
  expect_identical(p$problem[c(1, 2, 3, 19, 20)], c(
    "rows 2 and 7 of `persons` hold the same person",
    "no row in `persons`",
    "column \"marker\" has \"cd4\" in row 40; markers are \"VL\" and \"CD4\"",
    "column \"region\" has unknown level \"north\"; levels are \"west\", \"east\", \"south\"",
    "no measurements"))
  lines <- strsplit(conditionMessage(e), "\n")[[1]]
  expect_identical(lines[c(1:4, 12)], c(
    "20 problems in 5 persons (all of them in the element `problems` of this condition):",
    "  person 2: rows 2 and 7 of `persons` hold the same person",
    "  person 8: no row in `persons`",
    "  person 3: column \"marker\" has \"cd4\" in row 40; markers are \"VL\" and \"CD4\"",
    "  ... and 10 more"))

  w <- expect_warning(cohort <- buildCohort(meas, cov, m, onError = "drop"),
                      class = "tarnwick_problems_warning")
  expect_identical(conditionMessage(w), paste0(
    "5 persons (64 measurement rows) left out for 20 problems; the table of problems is ",
    "attr(, \"problems\") of the result"))
  expect_identical(w$problems, p)
  expect_identical(attr(cohort, "problems"), p)
  expect_named(cohort, c("1", "5"))
  expect_equal(cohort[["5"]][model_inputs],
               buildPerson(bundled_measurements(), bundled_covariates, m)[model_inputs])
  expect_identical(cohort[["1"]]$covariates,
                   list(gender = "male", region = "south", trans = "injecting"))
  expect_unchanged(list(meas, cov), before)
  # a clean cohort carries an empty table
  clean <- buildCohort(cohort_measurements(1), cohort_covariates(1), m)
  expect_identical(nrow(attr(clean, "problems")), 0L)
})

test_that("exact duplicate rows are dropped and counted, differing repeats are problems", {
  m <- exampleModel()
  meas <- cohort_measurements(1:2)
  twice <- rbind(meas, meas[c(9, 20), ])
  rownames(twice) <- NULL
  w <- expect_warning(cohort <- buildCohort(twice, cohort_covariates(1:2), m),
                      class = "tarnwick_duplicate_warning")
  expect_identical(conditionMessage(w),
                   "2 exact duplicate measurement rows dropped: row 33 (person 1), row 34 (person 2)")
  expect_identical(cohort, buildCohort(meas, cohort_covariates(1:2), m))
  w <- expect_warning(p <- buildPerson(rbind(bundled_measurements(), bundled_measurements()[3, ]),
                                       bundled_covariates, m),
                      class = "tarnwick_duplicate_warning")
  expect_identical(conditionMessage(w), "1 exact duplicate measurement row dropped: row 31")
  expect_identical(length(p$y), 16L)

  clash <- rbind(meas, transform(meas[9, ], value = 19.1))
  rownames(clash) <- NULL
  expect_input_error(buildCohort(clash, cohort_covariates(1:2), m), paste0(
    "person 1: rows 9 and 33 hold different CD4 values at time 0.6: 18.504 and 19.1"))
})

test_that("a censored viral load is carried into the person as its limit; other flags are refused", {
  m <- exampleModel()
  meas <- bundled_measurements()
  meas$censored <- FALSE
  plain <- buildPerson(bundled_measurements(), bundled_covariates, m)
  expect_identical(buildPerson(meas, bundled_covariates, m), plain)
  edit <- function(value, row = 3) { x <- meas; x$censored[row] <- value; x }
  # the viral loads in time order: row 3 of the table is the third, row 5 the fifth
  p <- buildPerson(edit(TRUE, c(5, 3)), bundled_covariates, m)
  expect_identical(p$censored, c(FALSE, FALSE, TRUE, FALSE, TRUE, FALSE))
  expect_identical(p[names(plain)], unclass(plain))  # the limits stay as the values in y
  expect_equal(as.vector(tarnwick:::logPostW(2, p)), as.vector(oracle_censored_log_weight(2, p)),
               tolerance = 1e-12)
  cases <- list(
    list(meas = edit(TRUE, 9), msg = paste0(
      "person 3: row 9 is a censored CD4 value; only viral loads below a detection limit are ",
      "taken as censored")),
    list(meas = edit(NA), msg = "person 3: column \"censored\" has NA in row 3; it must be TRUE or FALSE"),
    list(meas = transform(meas, censored = 0),
         msg = "person 3: column \"censored\" is numeric; it must be logical (TRUE or FALSE)"))
  for (case in cases) {
    expect_input_error(buildPerson(case$meas, bundled_covariates, m, id = 3), case$msg)
  }
})
