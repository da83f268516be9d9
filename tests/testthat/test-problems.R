test_that("problems read as one line, or as a count and the first ten", {
  table <- tarnwick:::problemTable
  stop_on <- tarnwick:::stopOnProblems
  expect_null(stop_on(table()))
  one <- table(NA, NA, "value", NA, "column \"value\" is text")
  expect_input_error(stop_on(one), "column \"value\" is text")
  many <- table(rep(c("a", NA, "b"), 4), seq_len(12), "value", 1:12, sprintf("fault %d", 1:12))
  e <- expect_error(stop_on(many), class = "tarnwick_problems_error")
  expect_identical(e$problems, many)
  expect_identical(strsplit(conditionMessage(e), "\n")[[1]], c(
    "12 problems in 2 persons (all of them in the element `problems` of this condition):",
    "  person a: fault 1", "  fault 2", "  person b: fault 3", "  person a: fault 4", "  fault 5",
    "  person b: fault 6", "  person a: fault 7", "  fault 8", "  person b: fault 9",
    "  person a: fault 10", "  ... and 2 more"))
  expect_identical(names(many), c("person", "row", "column", "value", "problem"))
  expect_identical(vapply(many, typeof, ""), c(person = "character", row = "character",
                                               column = "character", value = "character",
                                               problem = "character"))
})
