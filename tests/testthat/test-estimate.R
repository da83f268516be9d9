# From an extract to estimates in one call.

test_that("one call prepares, builds and runs, with one table of problems", {
  e <- new.env()
  utils::data("exampleExtract", package = "tarnwick", envir = e)
  x <- e$exampleExtract
  model <- exampleModel()
  est <- suppressWarnings(suppressMessages(estimateInfections(
    x$measurements, x$persons, model, cd4Unit = "cells/uL", vlUnit = "copies/mL",
    onError = "drop", progress = FALSE)))
  # Reference: the three calls one after the other
  prepared <- suppressWarnings(suppressMessages(prepareMeasurements(
    x$measurements, x$persons, cd4Unit = "cells/uL", vlUnit = "copies/mL", onError = "drop")))
  built <- suppressWarnings(buildCohort(prepared, x$persons, model, onError = "drop"))
  want <- runCohort(built, progress = FALSE)
  expect_identical(as.data.frame(est), as.data.frame(want))
  problems <- attr(est, "problems")
  # the replicate CD4 counts are a problem of preparing, carried by the builder
  fromPrepare <- nrow(attr(prepared, "problems"))
  expect_gt(fromPrepare, 0)
  expect_identical(problems$step, rep(c("prepare", "build"),
                                      c(fromPrepare, nrow(problems) - fromPrepare)))
  expect_identical(problems[names(problems) != "step"], attr(built, "problems"))
  # stop: the first step's problems stop the call
  bad <- x$measurements
  bad$value[1] <- "lots"
  e <- expect_error(suppressMessages(estimateInfections(bad, x$persons, model, cd4Unit = "cells/uL",
                                                        vlUnit = "copies/mL", progress = FALSE)),
                    class = "tarnwick_problems_error")
  expect_match(conditionMessage(e), "lots")
  expect_input_error(estimateInfections(x$measurements, x$persons, model, build = 1),
                     "`build` must be a list of arguments")
})
