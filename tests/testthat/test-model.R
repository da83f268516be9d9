test_that("the layout of the example levels is that of the bundled person", {
  layout <- modelLayout(exampleModel())
  p <- bundled_person()
  expect_equal(layout$cd4$cols, p$cd4Spec[-1])
  expect_equal(layout$vl$cols, p$vlSpec[-1])
  expect_equal(layout$re$cols, p$reSpec[-1])
  expect_identical(length(layout$cd4$terms), ncol(p$cd4Spec$dm))
  expect_identical(length(layout$vl$terms), ncol(p$vlSpec$dm))
  expect_identical(layout$cd4$terms[c(1, 2, 10, 14, 21)],
                   c("(Intercept)", "DTime", "gendermale", "DTime:gendermale", "DTime:Age4"))
  expect_identical(layout$vl$terms[c(3, 13, 26, 30)],
                   c("LogDTime", "regionsouth", "LogDTime:transinjecting", "LogDTime:Age4"))
  expect_identical(layout$re$terms,
                   c("cd4Intercept", "cd4DTime", "vlIntercept", "vlDTime", "vlLogDTime"))
})

test_that("every column of a layout is named once, and each vector names its terms", {
  cases <- list(
    list(levels = list(gender = "f", region = "r", trans = "t"), cd4 = 13L, vl = 18L),
    list(levels = list(gender = c("f", "m"), region = c("a", "b", "c"), trans = c("x", "y")),
         cd4 = 21L, vl = 30L),
    list(levels = list(gender = c("f", "m", "o"), region = "a", trans = c("p", "q", "r", "s")),
         cd4 = 23L, vl = 33L),
    list(levels = list(), cd4 = 13L, vl = 18L),
    list(levels = list(sex = c("f", "m")), cd4 = 15L, vl = 21L),
    # the third group takes every covariate from the third on
    list(levels = list(sex = c("f", "m"), origin = c("a", "b", "c"), route = c("p", "q"),
                       era = c("early", "mid", "late")), cd4 = 25L, vl = 36L))
  for (case in cases) {
    layout <- modelLayout(case$levels)
    expect_identical(length(layout$cd4$terms), !!case$cd4)
    expect_identical(length(layout$vl$terms), !!case$vl)
    for (block in layout[c("cd4", "vl")]) {
      terms <- block$terms
      cols <- block$cols
      expect_identical(sort(c(1L, unlist(cols, use.names = FALSE))), seq_along(terms))
      dummies <- lapply(names(case$levels), function(v) {
        sprintf("%s%s", v, case$levels[[v]][-1])
      })
      byGroup <- list(Gender = unlist(dummies[1]), Region = unlist(dummies[2]),
                      Trans = unlist(dummies[-(1:2)]))
      for (group in names(byGroup)) {
        expect_identical(terms[cols[[paste0("cols", group)]]], as.character(byGroup[[!!group]]))
      }
      expect_identical(terms[cols$colsAge], paste0("Age", 1:4))
      expect_identical(terms[cols$colsCalendar], paste0("Calendar", 1:3))
      times <- if ("colsLogDTime" %in% names(cols)) c("DTime", "LogDTime") else "DTime"
      for (time in times) for (group in c("Gender", "Region", "Trans", "Age")) {
        base <- terms[cols[[paste0("cols", group)]]]
        expect_identical(terms[cols[[paste0("cols", time, group)]]],
                         paste0(time, ":", base)[seq_along(base)])
      }
    }
    expect_identical(names(layout$cd4$cols),
                     c("colsDTime", "colsAge", "colsCalendar", "colsGender", "colsRegion",
                       "colsTrans", "colsDTimeGender", "colsDTimeRegion", "colsDTimeTrans",
                       "colsDTimeAge"))
  }
})

test_that("the constructor stores terms in layout order whatever order they come in", {
  m <- exampleModel()
  shuffled <- unclass(m)
  shuffled$cd4Coef <- rev(m$cd4Coef)
  shuffled$vlCoef <- m$vlCoef[c(30:16, 1:15)]
  shuffled$residVar <- rev(m$residVar)
  order <- c(5, 3, 1, 4, 2)
  shuffled$reCov <- m$reCov[order, order]
  again <- do.call(tarnwickModel, shuffled)
  expect_identical(again, m)
  expect_s3_class(again, "tarnwick_model")
  unnamed <- shuffled
  unnamed$reCov <- unname(m$reCov)
  expect_identical(do.call(tarnwickModel, unnamed)$reCov, m$reCov)
})

test_that("the validator names what is wrong", {
  m <- exampleModel()
  notPd <- m$reCov
  notPd[1, 2] <- notPd[2, 1] <- 10
  asym <- m$reCov
  asym[1, 5] <- 0.3
  renamed <- m$vlCoef
  names(renamed)[30] <- "LogDTime:Age5"
  twice <- m$cd4Coef
  names(twice)[21] <- "DTime:Age3"
  cases <- list(
    list(cd4Coef = m$cd4Coef[-21], msg = "`cd4Coef` has 20 entries, not 21"),
    list(vlCoef = renamed,
         msg = "`vlCoef` lacks the term(s) \"LogDTime:Age4\"; unknown term(s) \"LogDTime:Age5\""),
    list(cd4Coef = twice, msg = "`cd4Coef` lacks the term(s) \"DTime:Age4\"; a term is repeated"),
    list(cd4Coef = unname(m$cd4Coef), msg = "`cd4Coef` must be a named vector of finite numbers"),
    list(vlCoef = replace(m$vlCoef, 4, NA), msg = "`vlCoef` must be a named vector of finite numbers"),
    list(reCov = diag(4), msg = "`reCov` must be a 5 x 5 numeric matrix (4 x 4)"),
    list(reCov = 1:5, msg = "`reCov` must be a 5 x 5 numeric matrix (not a matrix)"),
    list(reCov = notPd, msg = "`reCov` must be a symmetric positive-definite matrix"),
    list(reCov = asym, msg = "`reCov` must be a symmetric positive-definite matrix"),
    list(reCov = `dimnames<-`(diag(5), list(letters[1:5], letters[1:5])),
         msg = paste("`reCov` dimension names must be \"cd4Intercept\", \"cd4DTime\",",
                     "\"vlIntercept\", \"vlDTime\", \"vlLogDTime\"")),
    list(residVar = c(cd4 = 1), msg = "`residVar` has 1 entry, not 2"),
    list(residVar = c(cd4 = 1, vl = 0), msg = "`residVar` must be positive"),
    list(residVar = c(cd4 = 1, VL = 2), msg = "`residVar` lacks the term(s) \"vl\"; unknown term(s) \"VL\""),
    list(priorCoef = c(`(Intercept)` = 1, Age = 0.1), msg = "`priorCoef` has 2 entries, not at least 3"),
    list(priorCoef = c(`(Intercept)` = 1, Age = 0.1, gendermale = 0.2),
         msg = "the third term of `priorCoef` must be \"Age\" or \"Calendar\", not \"gendermale\""),
    list(priorCoef = c(`(Intercept)` = 1, sex = 0, Age = 0.1),
         msg = "`priorCoef` has unknown term(s) \"sex\""),
    list(priorCoef = c(Age = 1, Calendar = 0, Age = 0.1), msg = "`priorCoef` repeats a term"),
    list(priorShape = 0, msg = "`priorShape` must be a positive number"),
    list(priorShape = c(1, 2), msg = "`priorShape` must be a positive number"),
    list(priorOffset = -0.1, msg = "`priorOffset` must be a non-negative number"),
    list(levels = unname(m$levels),
         msg = "`levels` must be a list of level names named by distinct covariates"),
    list(levels = c(m$levels, list(gender = "x")),
         msg = "`levels` must be a list of level names named by distinct covariates"),
    list(levels = list(Age = c("0", "1"), gender = c("female", "male"), region = c("a", "b")),
         msg = paste0("the covariates and levels give the dummy term(s) \"Age1\" twice or as a ",
                      "term of the model; rename the covariate or its levels")),
    list(cd4Coef = NULL, vlCoef = NULL, msg = "the model has neither `cd4Coef` nor `vlCoef`"),
    list(levels = modifyList(m$levels, list(region = c("west", "west"))),
         msg = "`levels$region` must hold distinct, non-empty level names"),
    list(levels = modifyList(m$levels, list(trans = character())),
         msg = "`levels$trans` must hold distinct, non-empty level names"))
  for (case in cases) {
    fields <- unclass(m)[names(formals(tarnwickModel))]
    fields[setdiff(names(case), "msg")] <- case[setdiff(names(case), "msg")]
    expect_input_error(do.call(tarnwickModel, fields), case$msg)
  }
  expect_input_error(validateModel(unclass(m)), "not a tarnwick model object")
  expect_input_error(validateModel(structure(unclass(m)[-6], class = "tarnwick_model")),
                     "the model lacks \"priorShape\"")
})

test_that("levels other than the example's give a model of the matching size", {
  m <- model_with(list(gender = c("f", "m", "x"), region = "all", trans = c("a", "b")))
  expect_length(m$cd4Coef, 19)
  expect_length(m$vlCoef, 27)
  expect_identical(names(m$priorCoef)[3], "Age")
})

test_that("a prior without age and calendar time gets the zero term the library shifts", {
  m <- exampleModel()
  cases <- list(
    list(prior = c(`(Intercept)` = -2.6, gendermale = 0.15),
         want = c(`(Intercept)` = -2.6, gendermale = 0.15, Age = 0)),
    list(prior = c(`(Intercept)` = -2.6),
         want = c(`(Intercept)` = -2.6, Calendar = 0, Age = 0)),
    list(prior = c(`(Intercept)` = -2.6, gendermale = 0.15, transinjecting = -0.1),
         want = c(`(Intercept)` = -2.6, gendermale = 0.15, Age = 0, transinjecting = -0.1)))
  for (case in cases) {
    fields <- unclass(m)
    fields$priorCoef <- case$prior
    flat <- do.call(tarnwickModel, fields)
    expect_identical(flat$priorCoef, !!case$want)
    # the weight is the plain-R one, whose prior does not change with the age
    p <- buildPerson(bundled_measurements(), bundled_covariates, flat)
    ws <- c(0.5, 3, 9)
    expect_equal(call_weight(VPostW, ws, p), vapply(ws, oracle_weight, 0, p = p),
                 tolerance = 1e-10)
    older <- transform(bundled_measurements(), age = age + 20)
    q <- buildPerson(older, bundled_covariates, flat)
    expect_identical(q$priorDesign[3], p$priorDesign[3] + 20)
    expect_equal(q$priorDesign %*% q$priorCoef, p$priorDesign %*% p$priorCoef)
  }
})

test_that("print shows the levels, sizes and prior", {
  m <- exampleModel()
  out <- capture.output(res <- print(m))
  expect_identical(res, m)
  expect_identical(out[1], "tarnwick model: joint CD4 and viral-load model with an infection-time prior")
  expect_true("  region:       west (reference), east, south" %in% out)
  expect_true("  fixed effects: 21 CD4 and 30 viral-load terms" %in% out)
  expect_true("  residual SDs: cd4 1.60, vl 0.35" %in% out)
  expect_true(any(grepl("prior: shape 1.4, offset 0.05;.*\\(shift taken from Age\\)", out)))
  one <- model_with(list(gender = "f", region = "r", trans = "t"))
  expect_true("  gender:       f (reference)" %in% capture.output(print(one)))
})

test_that("a model of one marker has no terms, random effects or residual of the other", {
  cases <- list(
    list(marker = "CD4", absent = "vl", effects = c("cd4Intercept", "cd4DTime"),
         title = "tarnwick model: CD4 model with an infection-time prior",
         terms = "  fixed effects: 21 CD4 terms"),
    list(marker = "VL", absent = "cd4", effects = c("vlIntercept", "vlDTime", "vlLogDTime"),
         title = "tarnwick model: viral-load model with an infection-time prior",
         terms = "  fixed effects: 30 viral-load terms"))
  for (case in cases) {
    m <- example_of(case$marker)
    expect_identical(m$markers, !!case$marker)
    expect_null(m[[paste0(case$absent, "Coef")]])
    expect_identical(rownames(m$reCov), !!case$effects)
    expect_identical(names(m$residVar), !!tolower(case$marker))
    layout <- modelLayout(m)
    expect_identical(layout[[!!case$absent]], list(terms = character(), cols = setNames(list(), character())))
    expect_identical(layout[[tolower(!!case$marker)]], modelLayout(exampleModel())[[tolower(!!case$marker)]])
    expect_identical(layout$re, modelLayout(exampleModel())$re)
    out <- capture.output(print(m))
    expect_identical(out[1], !!case$title)
    expect_true(!!case$terms %in% out)
    # the absent marker's element may be missing altogether
    fields <- unclass(m)
    fields[[paste0(case$absent, "Coef")]] <- NULL
    expect_identical(validateModel(structure(fields, class = "tarnwick_model")), m)
  }
  m <- exampleModel()
  cd4 <- function(...) {
    args <- modifyList(list(cd4Coef = m$cd4Coef, vlCoef = NULL, reCov = m$reCov[1:2, 1:2],
                            residVar = c(cd4 = 2), priorCoef = m$priorCoef, priorShape = 1.4,
                            priorOffset = 0.05, levels = m$levels), list(...))
    do.call(tarnwickModel, args)
  }
  expect_input_error(cd4(reCov = m$reCov), "`reCov` must be a 2 x 2 numeric matrix (5 x 5)")
  expect_input_error(cd4(reCov = m$reCov[3:4, 3:4]),
                     "`reCov` dimension names must be \"cd4Intercept\", \"cd4DTime\"")
  expect_input_error(cd4(residVar = m$residVar), "`residVar` has 2 entries, not 1")
  expect_input_error(cd4(residVar = c(vl = 1)),
                     "`residVar` lacks the term(s) \"cd4\"; unknown term(s) \"vl\"")
})

test_that("a model without covariates prints none", {
  m <- model_with(list())
  expect_identical(m$levels, list())
  expect_length(m$cd4Coef, 13)
  expect_true("  no covariates" %in% capture.output(print(m)))
})
