# Three measurements of a person of a model with other levels and Calendar as
# the prior's shifted covariate.
small_model <- function() {
  levels <- list(gender = c("f", "m", "x"), region = "all", trans = c("a", "b"))
  layout <- modelLayout(levels)
  tarnwickModel(cd4Coef = setNames(c(20, -0.8, rep(0.01, 17)), layout$cd4$terms),
                vlCoef = setNames(c(4, 0.02, 0.1, rep(0.002, 24)), layout$vl$terms),
                reCov = diag(c(4, 0.3, 0.4, 0.02, 0.01)), residVar = c(cd4 = 2, vl = 0.1),
                priorCoef = c(`(Intercept)` = -2, genderx = 0.3, Calendar = 0.02, Age = 0.01),
                priorShape = 1.2, priorOffset = 0.02, levels = levels)
}
small_measurements <- data.frame(marker = c("CD4", "VL", "CD4"), value = c(19, 4.4, 18.2),
                                 time = c(0.1, 0.3, 1.2), age = c(40.1, 40.3, 41.2),
                                 calendar = c(12.1, 12.3, 13.2))
small_covariates <- list(gender = "x", region = "all", trans = "b")

test_that("the builder rebuilds the hand-built bundled person", {
  built <- buildPerson(bundled_measurements(), bundled_covariates, exampleModel(),
                       lower = 0, upper = 12)
  want <- bundled_person()
  expect_named(built, c(model_inputs, "interval"))
  for (name in names(built)) expect_equal(built[[!!name]], want[[!!name]])
  # rows in any order give the same person
  shuffled <- bundled_measurements()[c(16, 3, 9, 1, 12, 5, 14, 2, 7, 10, 4, 15, 6, 11, 8, 13), ]
  again <- buildPerson(shuffled, bundled_covariates, exampleModel(),
                       lower = 0, upper = 12)
  expect_equal(again, built)
})

test_that("a built person has the stacked layout and the model's prior row", {
  p <- buildPerson(small_measurements, small_covariates, small_model(), id = "a7")
  expect_identical(p$y, c(4.4, 19, 18.2))
  expect_identical(p$vlData$DTime, 0.3)
  expect_identical(p$cd4Data$DTime, c(0.1, 1.2))
  expect_equal(p$cd4Data$Age, c(40, 40))
  expect_equal(p$vlData$Calendar, 12)
  expect_identical(p$reData$Consc, c(0, 1, 1))
  expect_identical(p$reData$Consr, c(1, 0, 0))
  expect_identical(p$reSpec$dm[, c(1, 3)], cbind(c(0, 1, 1), c(1, 0, 0)))
  expect_true(all(is.na(p$reSpec$dm[, c(2, 4, 5)])))
  expect_equal(p$priorDesign, matrix(c(1, 1, 12, 40), 1))
  expect_identical(p$residCov, diag(c(0.1, 2, 2)))
  expect_identical(dim(p$beta), c(46L, 1L))
  expect_identical(p$interval, c(lower = 0, upper = 15))
  expect_identical(p$id, "a7")
  # dummies: gender x (second of two dummies), transmission b
  expect_identical(p$cd4Spec$dm[1, 1:12], c(1, rep(NA, 8), 0, 1, 1))
})

test_that("the weight of a built person is that of the plain-R computation", {
  m <- small_model()
  cases <- list(
    both = small_measurements,
    vlOnly = small_measurements[2, ],
    cd4Only = small_measurements[-2, ],
    bundled = NULL)
  for (name in names(cases)) {
    p <- if (name == "bundled") {
      buildPerson(bundled_measurements(), bundled_covariates, exampleModel())
    } else {
      buildPerson(cases[[name]], small_covariates, m)
    }
    ws <- c(0, 0.5, 3, 11)
    got <- call_weight(VPostW, ws, p)
    expect_equal(got, vapply(ws, oracle_weight, 0, p = p), tolerance = 1e-10, label = name)
    expect_true(all(got > 0), label = name)
  }
  one <- buildPerson(small_measurements[2, ], small_covariates, m)
  expect_identical(dim(one$cd4Spec$dm), c(0L, 19L))
  expect_identical(nrow(one$cd4Data), 0L)
})

test_that("bad measurements, covariates and intervals name the person and the column", {
  m <- small_model()
  meas <- small_measurements
  edit <- function(column, value, row = 2) { x <- meas; x[[column]][row] <- value; x }
  cases <- list(
    list(meas = meas[, -4], msg = "person 7: `measurements` lack column \"age\""),
    list(meas = meas[0, ], msg = "person 7: no measurements"),
    list(meas = edit("marker", "HB"),
         msg = "person 7: column \"marker\" has \"HB\" in row 2; markers are \"VL\" and \"CD4\""),
    list(meas = edit("marker", NA),
         msg = "person 7: column \"marker\" has \"NA\" in row 2; markers are \"VL\" and \"CD4\""),
    list(meas = edit("value", NA), msg = "person 7: column \"value\" has a non-finite value in row 2"),
    list(meas = edit("calendar", Inf, 3),
         msg = "person 7: column \"calendar\" has a non-finite value in row 3"),
    list(meas = transform(meas, time = as.character(time)),
         msg = paste0("person 7: column \"time\" is text, not numeric, though every entry reads ",
                      "as a number; convert it with as.numeric()")),
    list(meas = edit("time", -0.1),
         msg = "person 7: column \"time\" has -0.1 in row 2: a measurement before diagnosis"),
    list(meas = edit("age", 45),
         msg = paste0("person 7: columns \"age\" and \"time\" disagree on the value at diagnosis ",
                      "(age - time is 40 in row 1 and 44.7 in row 2): \"age\" must be the age at ",
                      "each measurement; prepareMeasurements() computes it from dates")),
    list(cov = small_covariates[-2], msg = "person 7: `persons` lack column \"region\""),
    list(cov = modifyList(small_covariates, list(gender = "q")),
         msg = "person 7: column \"gender\" has unknown level \"q\"; levels are \"f\", \"m\", \"x\""),
    list(cov = modifyList(small_covariates, list(trans = c("a", "b"))),
         msg = "person 7: column \"trans\" must hold one value, not 2"),
    list(cov = "x", msg = "person 7: `persons` must be a list or data frame"),
    list(interval = c(3, 2), msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"),
    list(interval = c(-1, 2), msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"),
    list(interval = c(0, NA), msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"))
  for (case in cases) {
    expect_input_error(
      buildPerson(if (is.null(case$meas)) meas else case$meas,
                  if (is.null(case$cov)) small_covariates else case$cov, m,
                  lower = if (is.null(case$interval)) 0 else case$interval[1],
                  upper = if (is.null(case$interval)) 15 else case$interval[2], id = 7),
      case$msg)
  }
  expect_input_error(buildPerson(meas[0, ], small_covariates, m), "no measurements")
  expect_input_error(buildPerson(meas, small_covariates, unclass(m)), "not a tarnwick model object")
  # measurements may be a list
  p <- buildPerson(as.list(meas), small_covariates, m, lower = 1, upper = 4)
  expect_identical(p$interval, c(lower = 1, upper = 4))
})

test_that("a cohort is the list of its persons, each built as on its own", {
  m <- small_model()
  meas <- rbind(cbind(id = 5, small_measurements), cbind(id = 2, small_measurements[2, ]))
  cov <- data.frame(id = c(2, 5), gender = c("f", "x"), region = "all", trans = c("a", "b"),
                    upper = c(10, 20), trueShift = c(1.5, 2.5))
  cohort <- buildCohort(meas, cov, m)
  expect_named(cohort, c("2", "5"))
  alone <- buildPerson(small_measurements, small_covariates, m, id = 5,
                       lower = 0, upper = 20)
  expect_equal(cohort[["5"]][names(alone)], unclass(alone))
  expect_identical(cohort[["5"]]$trueShift, 2.5)
  expect_identical(cohort[["2"]]$interval, c(lower = 0, upper = 10))
  expect_identical(cohort[["2"]]$y, 4.4)
  wide <- buildCohort(meas, cov[, 1:4], m, lower = 1, upper = 9)
  expect_identical(wide[["5"]]$interval, c(lower = 1, upper = 9))
  expect_null(wide[["5"]]$trueShift)
})

test_that("bad cohort tables name the person", {
  m <- small_model()
  meas <- rbind(cbind(id = 5, small_measurements), cbind(id = 2, small_measurements))
  cov <- data.frame(id = c(2, 5), gender = c("f", "x"), region = "all", trans = "a")
  bad <- meas
  bad$marker[5] <- "HB"
  cases <- list(
    list(meas = meas[, -1], msg = "`measurements` lack column \"id\""),
    list(cov = cov[, -1], msg = "`persons` lack column \"id\""),
    list(meas = as.list(meas), msg = "`measurements` must be a data frame"),
    list(cov = rbind(cov, cov[2, ]),
         msg = "person 5: rows 2 and 21 of `persons` hold the same person"),
    list(cov = cov[1, ], msg = "person 5: no row in `persons`"),
    list(cov = rbind(cov, data.frame(id = 9, gender = "f", region = "all", trans = "a")),
         msg = "person 9: no measurements"),
    list(meas = bad,
         msg = "person 2: column \"marker\" has \"HB\" in row 5; markers are \"VL\" and \"CD4\""),
    list(cov = transform(cov, region = c("all", "none")),
         msg = "person 5: column \"region\" has unknown level \"none\"; levels are \"all\""),
    list(cov = transform(cov, upper = c(5, -1)), msg = paste0(
      "person 5: column \"upper\" of `persons` gives the interval 0 to -1; it must have ",
      "0 <= lower < upper")),
    list(cov = transform(cov, lower = c(5, 3), upper = c(6, 2)), msg = paste0(
      "person 5: columns \"lower\" and \"upper\" of `persons` give the interval 3 to 2; it ",
      "must have 0 <= lower < upper")))
  for (case in cases) {
    expect_input_error(buildCohort(if (is.null(case$meas)) meas else case$meas,
                                   if (is.null(case$cov)) cov else case$cov, m),
                       case$msg)
  }
})

test_that("upper is the time back to the youngest age of infection, within the interval", {
  m <- exampleModel()
  young <- transform(bundled_measurements(), age = age - 12.2)  # diagnosed at 22
  child <- transform(bundled_measurements(), age = age - 25)    # diagnosed at 9.2
  interval_of <- function(meas, ...) buildPerson(meas, bundled_covariates, m, ...)$interval
  expect_equal(interval_of(young), c(lower = 0, upper = 12))
  expect_equal(interval_of(young, infectionAge = 15), c(lower = 0, upper = 7))
  expect_equal(interval_of(young, lower = 1, upper = 10), c(lower = 1, upper = 10))
  expect_identical(interval_of(young, infectionAge = 0), c(lower = 0, upper = 15))
  expect_identical(interval_of(bundled_measurements()), c(lower = 0, upper = 15))
  # an upper end from the covariate table is kept as it is
  cov <- data.frame(id = 1:2, gender = "male", region = "south", trans = "injecting",
                    upper = c(14, NA))
  cohort <- buildCohort(rbind(cbind(id = 1, young), cbind(id = 2, young)), cov, m)
  expect_identical(cohort[["1"]]$interval, c(lower = 0, upper = 14))
  expect_equal(cohort[["2"]]$interval, c(lower = 0, upper = 12))
  expect_input_error(buildPerson(child, bundled_covariates, m, id = 3), paste0(
    "person 3: diagnosed at age 9.2: infection at 10 or later (`infectionAge`) leaves no shift ",
    "above 0"))
  expect_input_error(interval_of(young, infectionAge = -1),
                     "`infectionAge` must be a non-negative number")
})

test_that("a one-marker model's person carries the other block empty, on both engines", {
  meas <- bundled_measurements()
  for (marker in c("CD4", "VL")) {
    own <- meas[meas$marker == marker, ]
    p <- buildPerson(own, bundled_covariates, example_of(marker), upper = 12)
    absent <- if (marker == "CD4") "vlSpec" else "cd4Spec"
    expect_identical(p[[!!absent]], list(dm = matrix(NA_real_, 0, 0)))
    expect_identical(nrow(p[[sub("Spec", "Data", absent)]]), 0L)
    expect_identical(length(p$beta), length(example_of(marker)[[paste0(tolower(marker), "Coef")]]))
    # the absent marker's random effects have variance 0
    other <- if (marker == "CD4") 3:5 else 1:2
    expect_identical(p$reCov[other, ], matrix(0, length(other), 5))
    # the same measurements with the two-marker model: no row of the other
    # marker, so the same weight; and the plain-R weight
    both <- buildPerson(own, bundled_covariates, exampleModel(), upper = 12)
    ws <- c(0, 0.5, 3, 11)
    got <- call_weight(VPostW, ws, p)
    expect_equal(got, call_weight(VPostW, ws, both), tolerance = 1e-12, label = marker)
    expect_equal(got, vapply(ws, oracle_weight, 0, p = p), tolerance = 1e-10, label = marker)
    expect_equal(call_weight(PostW, 3, p), got[3], tolerance = 1e-14)
    expect_equal(call_weight(IntegratePostW, 0, p, 12),
                 call_weight(IntegratePostW, 0, both, 12), tolerance = 1e-12)
    expect_equal(call_weight(IntegrateMeanPostW, 0, p, 12),
                 call_weight(IntegrateMeanPostW, 0, both, 12), tolerance = 1e-12)
    fast <- summarisePosterior(p, engine = "fast")
    reference <- summarisePosterior(p, engine = "reference")
    expect_identical(c(fast$engine, reference$engine), c("fast", "reference"))
    expect_equal(fast$mean, reference$mean, tolerance = 1e-6)
    expect_equal(fast$mean, summarisePosterior(both)$mean, tolerance = 1e-6)
  }
})

test_that("a measurement of a marker the model lacks is a problem naming it", {
  meas <- bundled_measurements()
  cases <- list(
    list(marker = "CD4", msg = paste0(
      "6 problems in 1 person (all of them in the element `problems` of this condition):\n",
      "  person 4: row 1 is a VL measurement, but the model is of CD4 only: it has no VL terms\n")),
    list(marker = "VL", msg = paste0(
      "person 4: row 7 is a CD4 measurement, but the model is of viral load (VL) only: it has ",
      "no CD4 terms")))
  for (case in cases) {
    m <- example_of(case$marker)
    kept <- if (case$marker == "VL") meas[c(1:7), ] else meas
    err <- expect_error(buildPerson(kept, bundled_covariates, m, id = 4),
                        class = "tarnwick_problems_error")
    expect_identical(substr(conditionMessage(err), 1, nchar(case$msg)), !!case$msg)
    expect_identical(unique(err$problems$column), "marker")
  }
  # dropped from a cohort with the others kept
  two <- rbind(cbind(id = 1, meas[meas$marker == "CD4", ]), cbind(id = 2, meas[1:7, ]))
  cov <- data.frame(id = 1:2, gender = "male", region = "south", trans = "injecting")
  w <- expect_warning(cohort <- buildCohort(two, cov, example_of("CD4"), onError = "drop"),
                      class = "tarnwick_problems_warning")
  expect_named(cohort, "1")
  expect_identical(attr(cohort, "problems")$row, rownames(two)[11:16])
})

test_that("any covariates: the designs rebuilt on both engines are the term-by-term ones", {
  # none; one; and four, two of them sharing the library's third dummy group
  cases <- list(
    none = list(levels = list(), person = list()),
    one = list(levels = list(sex = c("f", "m")), person = list(sex = "m")),
    four = list(levels = list(sex = c("f", "m"), origin = c("a", "b", "c"),
                              route = c("p", "q", "r", "s"), era = c("early", "late")),
                person = list(sex = "m", origin = "c", route = "q", era = "late")))
  for (name in names(cases)) {
    case <- cases[[name]]
    m <- model_with(case$levels)
    p <- buildPerson(small_measurements, case$person, m)
    dummies <- tarnwick:::dummyValues(case$person, m)
    layout <- modelLayout(m)
    for (w in c(0, 2.5)) {
      for (kind in c("cd4", "vl")) {
        spec <- p[[paste0(kind, "Spec")]]
        data <- p[[paste0(kind, "Data")]]
        want <- tarnwick:::termDesign(layout[[kind]]$terms, data$DTime, data$Age[1],
                                      data$Calendar[1], dummies, w)
        expect_equal(unname(tarnwick:::rebuildDesign(kind, spec, data, w)), unname(want),
                     tolerance = 1e-14, label = paste(name, kind, w))
      }
    }
    ws <- c(0.5, 3, 9)
    expect_equal(call_weight(VPostW, ws, p), vapply(ws, oracle_weight, 0, p = p),
                 tolerance = 1e-10, label = name)
    expect_equal(summarisePosterior(p, engine = "fast")$mean,
                 summarisePosterior(p, engine = "reference")$mean, tolerance = 1e-6, label = name)
  }
  # the cohort builder reads the model's covariates, and the results carry them
  m <- model_with(cases$four$levels)
  meas <- rbind(cbind(id = 1, small_measurements), cbind(id = 2, small_measurements[-1, ]))
  cov <- data.frame(id = 1:2, sex = c("f", "m"), origin = c("a", "c"), route = c("s", "p"),
                    era = "late")
  cohort <- buildCohort(meas, cov, m)
  expect_identical(cohort[["2"]]$covariates, list(sex = "m", origin = "c", route = "p", era = "late"))
  run <- as.data.frame(runCohort(cohort, progress = FALSE))
  expect_identical(run[c("sex", "origin", "route", "era")], cov[c("sex", "origin", "route", "era")])
  expect_input_error(buildCohort(meas, cov[-3], m), "`persons` lack column \"origin\"")
})
