test_that("seroconverters are simulateCohort()'s persons with times counted from infection", {
  set.seed(5)
  sero <- simulateSeroconverters(exampleModel(), 6, visits = 4L)
  set.seed(5)
  sim <- simulateCohort(exampleModel(), 6, visits = 4L)
  shift <- sim$persons$trueShift[match(sim$measurements$id, sim$persons$id)]
  expect_equal(sero$measurements$time, sim$measurements$time + shift)
  same <- c("id", "marker", "value", "age", "calendar")
  expect_identical(sero$measurements[same], sim$measurements[same])
  expect_identical(names(sero$persons), c("id", "gender", "region", "trans", "delay"))
  expect_identical(sero$persons$delay, sim$persons$trueShift)
})
