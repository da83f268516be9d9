# crossValidate() on a small simulated set: the folds, the held-out
# "diagnosis" at the first measurement, and the table from the per-person rows
# (a quarter of a minute: the slow tier, see helper-tiers.R). make validate runs it on
# 2000 seroconverters.

test_that("held-out persons are estimated from the window after their first measurement", {
  skip_unless_slow()
  set.seed(41)
  truth <- exampleModel()
  sero <- simulateSeroconverters(truth, 120)
  cv <- without_extrapolation_warning(suppressMessages(
    crossValidate(sero$measurements, sero$persons, k = 2, window = 1,
                  priorTerms = c("(Intercept)", "Calendar", "Age"), levels = truth$levels,
                  ranges = NULL)))
  p <- cv$persons
  m <- sero$measurements
  expect_identical(p$id, sero$persons$id)
  expect_identical(as.vector(table(p$fold)), c(60L, 60L))
  first <- tapply(m$time, m$id, min)
  expect_equal(p$truth, as.vector(first))
  used <- tapply(m$time - first[as.character(m$id)] <= 1 + 1e-9, m$id, sum)
  expect_identical(p$measurements, as.vector(used))
  expect_true(all(p$status == "ok"))
  expect_true(all(p$ciLower95 <= p$ciLower50 & p$ciLower50 <= p$median &
                    p$median <= p$ciUpper50 & p$ciUpper50 <= p$ciUpper95))

  # the table from the rows
  tab <- cv$table
  err <- abs(p$median - p$truth)
  expect_equal(tab["markers and prior", "meanAbsError"], mean(err))
  expect_equal(tab["markers and prior", "medianAbsError"], stats::median(err))
  expect_equal(tab["prior alone", "coverage95"],
               mean(p$priorLower95 <= p$truth & p$truth <= p$priorUpper95))
  expect_equal(tab$lowest50[1], stats::qbinom(5e-4, 120, 0.5) / 120)

  # the prior-alone median of person 1 against stats::integrate of the fold's
  # prior term over the interval
  held <- p$fold[1]
  at <- vapply(split(seq_len(nrow(m)), m$id), function(r) r[which.min(m$time[r])], 0L)
  train <- p$fold != held & m$time[at] <= 15
  prior <- fitPrior(m$time[at][train], data.frame(sero$persons[train, ], age = m$age[at][train],
                                                  calendar = m$calendar[at][train]),
                    terms = c("(Intercept)", "Calendar", "Age"))
  row <- c(1, m$calendar[at][1], m$age[at][1])
  term <- function(w) {
    r <- matrix(row, length(w), 3, byrow = TRUE)
    r[, 3] <- r[, 3] - w
    exp(-(w)^prior$priorShape * exp(drop(r %*% prior$priorCoef)))
  }
  # over the person's interval: [0, 15], cut at infection at age 10
  upper <- min(15, m$age[at][1] - 10)
  total <- stats::integrate(term, 0, upper, rel.tol = 1e-10)$value
  expect_equal(stats::integrate(term, 0, p$priorMedian[1], rel.tol = 1e-10)$value / total, 0.5,
               tolerance = 1e-3)
  expect_output(print(cv), "2-fold cross-validation on 120 seroconverters")
})

test_that("crossValidate checks its settings", {
  set.seed(42)
  sero <- simulateSeroconverters(exampleModel(), 5)
  shapeless <- list(priorCoef = c(`(Intercept)` = -2, Calendar = 0, Age = 0.01), priorShape = 0,
                    priorOffset = 0)
  for (case in list(list(k = 1, msg = "`k` must be a whole number from 2 to the number of persons"),
                    list(k = 6, msg = "`k` must be a whole number from 2 to the number of persons"),
                    list(window = -1, msg = "`window` must be a non-negative number"),
                    list(band = 1, msg = "`band` must be a probability"),
                    list(lower = 2, upper = 1,
                         msg = "`lower` and `upper` must be numbers with 0 <= lower < upper"),
                    list(prior = shapeless, msg = "`priorShape` must be a positive number"))) {
    args <- c(list(sero$measurements, sero$persons), case[names(case) != "msg"])
    expect_input_error(do.call(crossValidate, args), case$msg)
  }
})
