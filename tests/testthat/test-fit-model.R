# fitModel(): recovery of exampleModel() from simulated seroconverters, the
# calibration of estimates made with the fitted model and a fitted prior, the
# uneven-data cases and the forms of the prior. One fit of 400 persons (half
# a minute) serves recovery and calibration, in the slow tier (helper-tiers.R); make
# bench-fit measures 2000.

truth <- exampleModel()
# the prior from 2000 persons followed from infection to diagnosis
set.seed(20240614)
delays <- followed_delays(truth, 2000)
prior2000 <- fitPrior(delays$time, delays$covariates, delays$diagnosed,
                      terms = names(truth$priorCoef), priorOffset = truth$priorOffset,
                      meaning = "delay")
# 400 seroconverters and the model fitted on them with prior2000, made once
fitted400 <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      set.seed(20240615)
      sero <- simulateSeroconverters(truth, 400)
      fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = prior2000,
                                       levels = truth$levels))
      made <<- list(sero = sero, fit = fit)
    }
    made
  }
})

test_that("the fixed effects are recovered: their z-scores are those of a joint normal law", {
  skip_unless_slow()
  fit400 <- fitted400()$fit
  s <- summary(fit400)
  est <- rbind(s$cd4, s$vl)
  expect_identical(est$term[est$fixed], c("Calendar3", "Calendar3"))
  keep <- !est$fixed
  err <- (est$estimate - c(truth$cd4Coef, truth$vlCoef))[keep]
  # the fit's covariance carries the terms fixed at 0 with variance 0
  expect_identical(unname(diag(fit400$fit$vcov)[!keep]), c(0, 0))
  v <- fit400$fit$vcov[keep, keep]
  expect_equal(unname(sqrt(diag(v))), est$se[keep])
  z <- err / est$se[keep]
  expect_length(z, 49)
  # The reference: z ~ N(0, R) with R the correlation of the estimates (a main
  # effect and its interactions are strongly correlated), and the 99.9% ranges
  # of the mean, the SD and the largest |z| of 49 such z-scores from 20000 draws.
  set.seed(1)
  draws <- matrix(stats::rnorm(20000 * 49), 20000) %*% chol(stats::cov2cor(v))
  band <- function(x) stats::quantile(x, c(5e-4, 1 - 5e-4), names = FALSE)
  mean_band <- band(rowMeans(draws))
  sd_band <- band(apply(draws, 1, stats::sd))
  expect_true(mean(z) >= mean_band[1] && mean(z) <= mean_band[2],
              label = sprintf("mean z %.3f in [%.3f, %.3f]", mean(z), mean_band[1], mean_band[2]))
  expect_true(stats::sd(z) >= sd_band[1] && stats::sd(z) <= sd_band[2],
              label = sprintf("SD of z %.3f in [%.3f, %.3f]", stats::sd(z), sd_band[1], sd_band[2]))
  expect_lt(max(abs(z)), 4)
  # all together: the Wald statistic is chi-squared with 49 degrees of freedom
  expect_lt(drop(err %*% solve(v, err)), stats::qchisq(0.999, 49))
})

test_that("the random-effects covariance and the residual variances are recovered", {
  skip_unless_slow()
  fit400 <- fitted400()$fit
  # 99.9% Wald intervals of the 15 covariances and 2 residual variances from
  # the Hessian of the likelihood
  z <- varianceZ(fit400)
  expect_true(all(abs(z) < stats::qnorm(0.9995)),
              label = paste(sprintf("%s %.2f", names(z), z), collapse = ", "))
  v <- fit400$fit$variance
  expect_equal(unname(fit400$residVar), exp(unname(v$estimate[16:17])))
})

test_that("estimates with the fitted model and prior cover the true shifts at nominal rates", {
  skip_unless_slow()
  fit400 <- fitted400()$fit
  # A diagnosed cohort of 400 drawn from the true model, estimated with the
  # model fitted on 400 seroconverters and the prior fitted on 2000 delays:
  # the coverage counts inside their 99.9% binomial bands. The mean error is
  # not checked: every person shares the fitted model's error, so it is not
  # the mean of independent errors that checkCalibration() assumes.
  set.seed(20240616)
  cal <- without_extrapolation_warning(checkCalibration(truth, 400, estimateWith = fit400))
  expect_true(all(cal$coverage$ok), label = paste(utils::capture.output(print(cal)),
                                                  collapse = "\n"))
  # every summary computed (a status other than "ok" flags a posterior piled
  # against the upper end of the interval, as with the true model)
  expect_false(anyNA(cal$estimates[c("ciLower50", "ciUpper50", "ciLower95", "ciUpper95")]))
})

test_that("the fitted model is a model of the package, with its fit kept and printed", {
  skip_unless_slow()
  fit400 <- fitted400()$fit
  sero400 <- fitted400()$sero
  expect_s3_class(fit400, c("tarnwick_fit", "tarnwick_model"))
  expect_s3_class(validateModel(fit400), "tarnwick_model")
  expect_identical(fit400$levels, truth$levels)
  prior <- c("priorCoef", "priorShape", "priorOffset")
  expect_identical(unclass(fit400)[prior], unclass(prior2000)[prior])
  sm <- sero400$measurements
  expect_identical(fit400$ranges, list(age = range(sm$age), calendar = range(sm$calendar),
                                       time = range(sm$time)))
  f <- fit400$fit
  expect_identical(f$persons, 400L)
  byMarker <- table(sero400$measurements$marker)
  expect_identical(f$rows, c(VL = byMarker[["VL"]], CD4 = byMarker[["CD4"]]))
  expect_identical(c(f$engine, f$method), c("tarnwick", "REML"))
  expect_identical(f$fixedAtZero, c(Calendar3 = "0 person(s) inside the spline piece Calendar3, fewer than 10"))
  out <- utils::capture.output(print(fit400))
  expect_identical(utils::tail(out, 3), c(
    sprintf("  fitted on 400 seroconverters (%d VL and %d CD4 rows) by REML: log-likelihood %.2f",
            f$rows[["VL"]], f$rows[["CD4"]], f$logLik),
    "  fixed at 0: Calendar3",
    sprintf("  persons with one marker only: %d VL, %d CD4", f$oneMarker[["VL"]],
            f$oneMarker[["CD4"]])))
  expect_identical(utils::head(out, -3), utils::capture.output(print(validateModel(fit400))))
  s <- utils::capture.output(print(summary(fit400)))
  expect_true(all(c("CD4 fixed effects (z = estimate / se):", "Viral-load fixed effects (z = estimate / se):",
                    "Random-effects covariance:") %in% s))
  expect_match(s, "^Calendar3 +0 +NA +NA$", all = FALSE)
})

# Seroconverters with uneven data: one region only, ages at infection below 42
# (no one beyond the last age knot), calendar times at infection before the
# last calendar knot, and two persons with one marker only.
uneven <- function(n = 120) {
  set.seed(31)
  sero <- simulateSeroconverters(truth, n, age = c(20, 42), lower = 0, upper = 6,
                                 measured = c(VL = 1, CD4 = 1))
  sero$persons$region <- "west"
  m <- sero$measurements
  sero$measurements <- m[!(m$id == 1 & m$marker == "VL") & !(m$id == 2 & m$marker == "CD4"), ]
  sero
}
noRegion <- list(priorCoef = truth$priorCoef, priorShape = 1.3, priorOffset = 0)

test_that("uneven data are fitted with a message for each case", {
  skip_unless_slow()
  sero <- uneven()
  made <- with_fit_messages(
    fitModel(sero$measurements, sero$persons, prior = noRegion,
             covariates = c("gender", "trans"), levels = list(trans = "sexual")))
  fit <- made$value
  msgs <- made$messages
  expect_identical(msgs, c(
    "0 person(s) inside the spline piece Age4, fewer than 10: its terms \"Age4\", \"DTime:Age4\", \"LogDTime:Age4\" are fixed at 0\n",
    "0 person(s) inside the spline piece Calendar3, fewer than 10: its terms \"Calendar3\" are fixed at 0\n",
    "2 person(s) have measurements of one marker only (1 VL only, 1 CD4 only): they inform that marker's terms and random effects\n"))
  expect_identical(fit$levels, list(gender = c("female", "male"),
                                    trans = c("sexual", "injecting")))
  expect_false(any(grepl("region", c(names(fit$cd4Coef), names(fit$vlCoef)))))
  zero <- c("Age4", "DTime:Age4", "LogDTime:Age4")
  expect_identical(unname(fit$vlCoef[zero]), c(0, 0, 0))
  expect_identical(fit$fit$vl$fixed[match(zero, fit$fit$vl$term)], c(TRUE, TRUE, TRUE))
  expect_identical(names(fit$fit$fixedAtZero), c(zero, "Calendar3"))
  expect_identical(fit$fit$oneMarker, c(VL = 1L, CD4 = 1L))
  expect_identical(unclass(fit)[names(noRegion)], noRegion)
  # the fitted model estimates a person like any model
  p <- buildPerson(data.frame(marker = "CD4", value = 20, time = 0, age = 30, calendar = 15),
                   list(gender = "male", trans = "sexual"), fit)
  expect_true(is.finite(do.call(PostW, c(list(1), p[1:14]))))
})

test_that("a fit that does not converge stops with the optimiser's message", {
  sero <- uneven(60)
  cases <- list(
    list(engine = "nlme", control = list(msMaxIter = 1), msg = paste(
      "the mixed-model fit did not converge: nlminb problem, convergence error code = 1",
      "  message = iteration limit reached without convergence (10)", sep = "\n")),
    list(engine = "tarnwick", control = list(iter.max = 1), msg = paste(
      "the mixed-model fit did not converge: iteration limit reached without convergence (10)")))
  for (case in cases) {
    err <- expect_error(
      suppressMessages(fitModel(sero$measurements, sero$persons, prior = noRegion,
                                covariates = c("gender", "trans"), levels = list(trans = "sexual"),
                                control = case$control, engine = case$engine)),
      class = "tarnwick_fit_error")
    expect_identical(conditionMessage(err), case$msg)
  }
})

test_that("faulty seroconverter tables and settings stop with their messages before any fit", {
  # three persons infected at ages 30, 40 and 50
  m <- data.frame(id = c(1, 1, 2, 2, 3), marker = c("CD4", "VL", "CD4", "CD4", "VL"),
                  value = c(20, 4, 21, 19, 3.5), time = c(1, 1, 0.5, 1.5, 2),
                  age = c(31, 31, 40.5, 41.5, 52), calendar = c(11, 11, 8.5, 9.5, 14))
  cv <- data.frame(id = 1:3, gender = c("male", "female", "male"), region = "west",
                   trans = "sexual")
  hand <- list(priorCoef = c(`(Intercept)` = -2, gendermale = 0.1, Age = 0.01),
               priorShape = 1.2, priorOffset = 0)
  cases <- list(
    list(prior = NULL, msg = "`prior` must be the result of fitPrior(), a model, or a list with \"priorCoef\", \"priorShape\", \"priorOffset\""),
    list(prior = 1, msg = "`prior` must be the result of fitPrior(), a model, or a list with \"priorCoef\", \"priorShape\", \"priorOffset\""),
    list(minPersons = 0, msg = "`minPersons` must be a number of at least 1"),
    list(control = 1, msg = "`control` must be a list of settings for the optimiser"),
    list(measurements = m[-1], msg = "`measurements` lack column \"id\""),
    list(persons = cv[-1, ], msg = "person 1: no row in `persons`"),
    list(persons = rbind(cv, cv[2, ]),
         msg = "person 2: rows 2 and 21 of `persons` hold the same person"),
    list(persons = cv[c("id", "gender", "trans")], covariates = c("gender", "region"),
         msg = "`persons` lack column \"region\""),
    list(covariates = c("gender", "sex"), msg = "`persons` lack column \"sex\""),
    list(covariates = c("gender", "gender"),
         msg = "`covariates` must be distinct names of columns of `persons` (character() for none)"),
    list(covariates = c("gender", "region"), msg = paste0(
      "covariate \"region\" has the single level \"west\" in the data: its effect cannot be ",
      "estimated; leave it out of `covariates`")),
    list(markers = "HB", msg = "`markers` must be \"CD4\", \"VL\" or both, or NULL for the markers of the data"),
    list(measurements = m[m$marker == "CD4", ], persons = cv[1:2, ], markers = c("CD4", "VL"),
         msg = "`markers` has \"VL\", but the measurements have no VL values"),
    list(persons = transform(cv, gender = c("male", NA, "male")),
         msg = "person 2: column \"gender\" has a missing value"),
    list(measurements = m[m$id != 3, ], msg = "person 3: no measurements"),
    list(measurements = transform(m, age = c(31, 31, 41, 41.5, 52)),
         msg = "person 2: columns \"age\" and \"time\" disagree on the value at infection (age - time from 40 to 40.5): \"age\" must be the value at each measurement, \"time\" the years since infection"),
    list(measurements = transform(m, marker = c("CD4", "vl", "CD4", "CD4", "VL"),
                                  time = c(1, 1, 0.5, 1.5, -2)),
         msg = paste0("2 problems in 2 persons (all of them in the element `problems` of this condition):\n",
                      "  person 1: column \"marker\" has \"vl\" in row 2; markers are \"VL\" and \"CD4\"\n",
                      "  person 3: column \"time\" has -2 in row 5: a measurement before infection")),
    list(levels = list(gender = "unknown"), msg = "`levels$gender` has level(s) \"unknown\" that no person has"),
    list(levels = list(age = "x"), covariates = character(),
         msg = "`levels` must be a list with elements among the covariates, which are none"),
    list(levels = list(trans = "x"), msg = "`levels` must be a list with elements among \"gender\""),
    list(prior = truth, msg = "the prior term(s) \"transinjecting\" are not terms of the levels in use (gender \"female\", \"male\"; the reference first)"),
    list(levels = list(gender = "male"), msg = "the prior term(s) \"gendermale\" are not terms of the levels in use (gender \"male\", \"female\"; the reference first)"),
    list(prior = modifyList(hand, list(priorShape = -1)), msg = "`priorShape` must be a positive number"),
    list(measurements = transform(m, censored = 1),
         msg = "column \"censored\" of `measurements` is numeric; it must be logical (TRUE or FALSE)"),
    list(measurements = transform(m, censored = c(FALSE, NA, FALSE, FALSE, FALSE)),
         msg = "person 1: column \"censored\" has NA in row 2; it must be TRUE or FALSE"),
    list(measurements = transform(m, censored = c(TRUE, FALSE, FALSE, FALSE, FALSE)),
         msg = "person 1: row 1 is a censored CD4 value; only viral loads below a detection limit are taken as censored")
  )
  for (case in cases) {
    args <- list(measurements = m, persons = cv, prior = hand, covariates = "gender")
    args[setdiff(names(case), "msg")] <- case[setdiff(names(case), "msg")]
    expect_input_error(suppressMessages(do.call(fitModel, args)), case$msg)
  }
  # collinear designs are named before the fit
  sero <- uneven(20)
  aliased <- transform(sero$persons, trans = ifelse(gender == "male", "injecting", "sexual"))
  expect_input_error(
    suppressMessages(fitModel(sero$measurements, aliased, prior = noRegion,
                              covariates = c("gender", "trans"), levels = list(trans = "sexual"))),
    paste0("the CD4 terms \"transinjecting\", \"DTime:transinjecting\" are collinear with the ",
           "other terms: the fixed effects cannot all be estimated; the covariate(s) \"trans\" ",
           "cannot be estimated from these data: leave them out of `covariates` or merge their ",
           "levels"))
})

test_that("nlme leaves viral loads below a detection limit out, with a warning that counts them", {
  skip_unless_slow()
  set.seed(31)
  sero <- simulateSeroconverters(truth, 120, age = c(20, 42), lower = 0, upper = 6,
                                 measured = c(VL = 1, CD4 = 1), detectionLimit = 3)
  sero$persons$region <- "west"
  meas <- sero$measurements
  below <- meas$censored
  w <- expect_warning(
    fit <- suppressMessages(fitModel(meas, sero$persons, prior = noRegion,
                                     covariates = c("gender", "trans"),
                                     levels = list(trans = "sexual"), engine = "nlme")),
    class = "tarnwick_censored_warning")
  expect_identical(conditionMessage(w), sprintf(paste0(
    "fitModel: %d viral loads below the detection limit (of %d persons) left out: the fit does ",
    "not model censored values, so the fitted viral loads run high"), sum(below),
    length(unique(meas$id[below]))))
  expect_gt(sum(below), 20)
  expect_identical(fit$fit$rows, c(VL = sum(meas$marker == "VL" & !below),
                                   CD4 = sum(meas$marker == "CD4")))
  # a person whose only measurement is censored goes as well
  one <- data.frame(id = c(1, 1, 2), marker = c("CD4", "VL", "VL"), value = c(20, 4, 3),
                    time = 1, age = 31, calendar = 11, censored = c(FALSE, FALSE, TRUE))
  cv <- data.frame(id = 1:2, gender = "male", region = "west", trans = "sexual")
  w <- expect_warning(left <- tarnwick:::censoredLeftOut(one, cv),
                      class = "tarnwick_censored_warning")
  expect_match(conditionMessage(w), "left out: .* run high; 1 person without other measurements left out$")
  expect_identical(left$persons$id, 1L)
  expect_identical(left$measurements, one[1:2, ])
})

test_that("the prior is taken from fitPrior(), a list or a model", {
  byHand <- list(priorCoef = prior2000$priorCoef, priorShape = prior2000$priorShape,
                 priorOffset = prior2000$priorOffset)
  model <- tarnwickModel(truth$cd4Coef, truth$vlCoef, truth$reCov, truth$residVar,
                         byHand$priorCoef, byHand$priorShape, byHand$priorOffset, truth$levels)
  for (prior in list(prior2000, byHand, model)) {
    expect_identical(tarnwick:::priorOnLevels(tarnwick:::priorParts(!!prior), truth$levels),
                     byHand)
  }
})

# One-marker models: CD4-only seroconverters from the example model's CD4 part.
truthCD4 <- example_of("CD4")

test_that("a CD4-only model is fitted on CD4-only seroconverters, its markers from the data", {
  skip_unless_slow()
  set.seed(51)
  sero <- simulateSeroconverters(truthCD4, 200)
  made <- with_fit_messages(
    fitModel(sero$measurements, sero$persons, prior = truthCD4, levels = truthCD4$levels))
  fit <- made$value
  notes <- made$messages
  expect_identical(fit$markers, "CD4")
  # the package's engine, without a note on the engine
  expect_identical(fit$fit$engine, "tarnwick")
  expect_false(any(grepl("engine", notes)))
  expect_null(fit$vlCoef)
  expect_null(fit$fit$vl)
  expect_identical(dimnames(fit$reCov), list(c("cd4Intercept", "cd4DTime"), c("cd4Intercept", "cd4DTime")))
  expect_identical(names(fit$residVar), "cd4")
  expect_identical(fit$fit$rows, c(VL = 0L, CD4 = nrow(sero$measurements)))
  # the variance parameters: the factor of G and the CD4 residual, with intervals
  expect_identical(names(fit$fit$variance$estimate), c("L11", "L21", "L22", "logResidVarCd4"))
  expect_identical(names(fit$fit$varPar$estimate),
                   c("sd(cd4Intercept)", "sd(cd4DTime)", "cor(cd4Intercept,cd4DTime)",
                     "sd(residual CD4)"))
  expect_false(anyNA(expect_silent(confint(fit))))
  expect_false(anyNA(tidy(fit, conf.int = TRUE)[!fit$fit$cd4$fixed, ]))
  # glance(): the absent marker's residual SD is NA
  gl <- glance(fit)
  expect_identical(gl$sigmaVL, NA_real_)
  expect_identical(gl$sigmaCD4, sqrt(fit$residVar[["cd4"]]))
  expect_false(anyNA(gl[names(gl) != "sigmaVL"]))
  # with nlme the one-marker lme is its own fit of the CD4 terms, without a variance function
  viaNlme <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = truthCD4,
                                       levels = truthCD4$levels, engine = "nlme"))
  expect_null(viaNlme$fit$lme$modelStruct$varStruct)
  expect_equal(sqrt(viaNlme$residVar[["cd4"]]), viaNlme$fit$lme$sigma)
  # all fixed effects against the truth: the Wald statistic is chi-squared
  t <- fit$fit$cd4[!fit$fit$cd4$fixed, ]
  at <- paste0("CD4:", t$term)
  err <- t$estimate - truthCD4$cd4Coef[t$term]
  expect_lt(drop(err %*% solve(fit$fit$vcov[at, at], err)), stats::qchisq(0.999, length(err)))
  out <- utils::capture.output(print(fit))
  expect_true(any(grepl(sprintf("^  fitted on 200 seroconverters \\(%d CD4 rows\\)", nrow(sero$measurements)), out)))
  expect_false(any(grepl("one marker only", out)))
  # the fitted model builds persons of that marker
  p <- buildPerson(data.frame(marker = "CD4", value = 20, time = 0, age = 30, calendar = 15),
                   list(gender = "male", region = "west", trans = "sexual"), fit)
  expect_identical(dim(p$vlSpec$dm), c(0L, 0L))
  # markers = "CD4" on data of both markers: the viral loads are left out, with a message
  set.seed(52)
  mixed <- simulateSeroconverters(exampleModel(), 60)
  cd4Rows <- mixed$measurements[mixed$measurements$marker == "CD4", ]
  kept <- unique(cd4Rows$id)
  made <- with_fit_messages(
    fitModel(mixed$measurements, mixed$persons, prior = truthCD4, markers = "CD4",
             levels = truthCD4$levels, minPersons = 1))
  chosen <- made$value
  msgs <- made$messages
  gone <- nrow(mixed$persons) - length(kept)
  expect_identical(msgs[1], sprintf(
    "`markers` is \"CD4\": %d measurements of other markers left out%s\n",
    sum(mixed$measurements$marker == "VL"),
    if (gone) sprintf(", and %d person%s without other measurements", gone, if (gone > 1) "s" else "") else ""))
  alone <- suppressMessages(fitModel(cd4Rows, mixed$persons[mixed$persons$id %in% kept, ],
                                     prior = truthCD4, levels = truthCD4$levels,
                                     minPersons = 1))
  expect_identical(chosen$cd4Coef, alone$cd4Coef)
  expect_identical(chosen$reCov, alone$reCov)
})

test_that("a viral-load model is fitted on viral loads alone", {
  skip_unless_slow()
  set.seed(53)
  sero <- simulateSeroconverters(example_of("VL"), 120)
  fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = truthCD4,
                                   levels = truthCD4$levels))
  expect_identical(fit$markers, "VL")
  expect_identical(fit$fit$engine, "tarnwick")
  expect_identical(rownames(fit$reCov), c("vlIntercept", "vlDTime", "vlLogDTime"))
  expect_identical(names(fit$vlCoef), modelLayout(exampleModel())$vl$terms)
  expect_identical(names(fit$residVar), "vl")
})

test_that("estimates with a fitted CD4-only model cover the true shifts at nominal rates", {
  skip_unless_slow()
  # A CD4-only model fitted on 400 CD4-only seroconverters with the true prior,
  # then a diagnosed CD4-only cohort of 400 drawn from the true model and
  # estimated with the fitted one: each coverage count inside its 99.9%
  # binomial band.
  set.seed(54)
  sero <- simulateSeroconverters(truthCD4, 400)
  fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = truthCD4,
                                   levels = truthCD4$levels))
  set.seed(55)
  cal <- without_extrapolation_warning(checkCalibration(truthCD4, 400, estimateWith = fit))
  expect_identical(cal$coverage$level, c(0.5, 0.95))
  expect_true(all(cal$coverage$ok), label = paste(utils::capture.output(print(cal)),
                                                  collapse = "\n"))
  expect_false(anyNA(cal$estimates[c("ciLower50", "ciUpper50", "ciLower95", "ciUpper95")]))
})

test_that("any categorical covariates, or none, are the model's", {
  skip_unless_slow()
  levels <- list(sex = c("f", "m"), origin = c("a", "b", "c"), route = c("p", "q", "r", "s"))
  layout <- modelLayout(levels, markers = "CD4")
  set.seed(56)
  coef <- setNames(c(25, -1, rep(0, 7), stats::rnorm(length(layout$cd4$terms) - 9, sd = 0.3)),
                   layout$cd4$terms)
  truth <- tarnwickModel(cd4Coef = coef, vlCoef = NULL, reCov = truthCD4$reCov,
                         residVar = truthCD4$residVar,
                         priorCoef = c(`(Intercept)` = -2.6, originb = 0.2, Age = 0.01),
                         priorShape = 1.4, priorOffset = 0.05, levels = levels)
  sero <- simulateSeroconverters(truth, 300)
  persons <- sero$persons
  expect_named(persons, c("id", "sex", "origin", "route", "delay"))
  fit <- suppressMessages(fitModel(sero$measurements, persons, prior = truth,
                                   covariates = c("sex", "origin", "route"),
                                   levels = list(route = "p")))
  expect_identical(fit$levels, levels)
  expect_identical(names(fit$cd4Coef), layout$cd4$terms)
  t <- fit$fit$cd4[!fit$fit$cd4$fixed, ]
  at <- paste0("CD4:", t$term)
  err <- t$estimate - coef[t$term]
  expect_lt(drop(err %*% solve(fit$fit$vcov[at, at], err)), stats::qchisq(0.999, length(err)))
  # none: the model has no dummy terms, and the prior none either
  flat <- list(priorCoef = c(`(Intercept)` = -2.6), priorShape = 1.4, priorOffset = 0.05)
  none <- suppressMessages(fitModel(sero$measurements, persons["id"], prior = flat,
                                    covariates = character()))
  expect_identical(none$levels, setNames(list(), character()))
  expect_identical(names(none$cd4Coef), modelLayout(list(), "CD4")$cd4$terms)
  # an inestimable covariate is named with what to change
  tied <- transform(persons, era = ifelse(sex == "m", "late", "early"))
  expect_input_error(
    suppressMessages(fitModel(sero$measurements, tied, prior = flat,
                              covariates = c("sex", "era"))),
    paste0("the CD4 terms \"eralate\", \"DTime:eralate\" are collinear with the other terms: the ",
           "fixed effects cannot all be estimated; the covariate(s) \"era\" cannot be estimated from ",
           "these data: leave them out of `covariates` or merge their levels"))
})
