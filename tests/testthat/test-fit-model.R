# fitModel(): recovery of the generating model exampleModel() from simulated
# seroconverters, calibration of the estimates made with the fitted model, the
# uneven-data cases and the prior forms. One fit of 400 persons serves the
# recovery and calibration checks (make bench-fit runs 1000 and 2000).

truth <- exampleModel()
set.seed(20240615)
sero400 <- simulateSeroconverters(truth, 400)
fit400 <- suppressMessages(fitModel(sero400$measurements, sero400$covariates, prior = truth,
                                    levels = truth$levels))

test_that("the fixed effects are recovered: their z-scores look standard normal", {
  s <- summary(fit400)
  est <- rbind(s$cd4, s$vl)
  expect_identical(est$term[est$fixed], "Calendar3")
  z <- ((est$estimate - c(truth$cd4Coef, truth$vlCoef)) / est$se)[!est$fixed]
  expect_length(z, 50)
  # 50 z-scores. Were they independent, 99.9% bands would be |mean| < 0.47 and
  # SD within 1 +- 0.33; the estimates are correlated (a main effect with its
  # DTime: interaction), which widens both, so the bands are |mean| < 0.6 and
  # SD in 0.6-1.45. Any |z| > 4 of 50 has chance 0.003.
  expect_lt(abs(mean(z)), 0.6)
  expect_gt(stats::sd(z), 0.6)
  expect_lt(stats::sd(z), 1.45)
  expect_lt(max(abs(z)), 4)
})

test_that("the random-effects covariance and the residual variances are recovered", {
  # 99.9% intervals of nlme (Wald, on the log SD and Fisher-z scales) for the
  # 15 covariance parameters, the VL residual SD and the CD4/VL SD ratio; the
  # lme's random-effects columns are scaled by reScale.
  iv <- nlme::intervals(fit400$fit$lme, level = 0.999, which = "var-cov")
  re <- iv$reStruct$id
  sdTrue <- sqrt(diag(truth$reCov)) / fit400$fit$reScale
  corTrue <- stats::cov2cor(truth$reCov)
  want <- c(sdTrue, corTrue[upper.tri(corTrue)])
  inside <- re$lower <= want & want <= re$upper
  expect_true(all(inside), label = paste(rownames(re)[!inside], collapse = ", "))
  sigma <- sqrt(truth$residVar[["vl"]])
  expect_true(iv$sigma[["lower"]] <= sigma && sigma <= iv$sigma[["upper"]])
  ratio <- sqrt(truth$residVar[["cd4"]] / truth$residVar[["vl"]])
  expect_true(iv$varStruct["CD4", "lower"] <= ratio && ratio <= iv$varStruct["CD4", "upper"])
  expect_equal(fit400$residVar[["cd4"]], sigma^2 * iv$varStruct["CD4", "est."]^2 *
                 (iv$sigma[["est."]] / sigma)^2)
})

test_that("the fitted model covers true shifts of a separately simulated cohort at nominal rates", {
  # checkCalibration(): 100 persons, 99.9% binomial bands of the coverage counts
  set.seed(20240616)
  cal <- checkCalibration(truth, 100, estimateWith = fit400)
  expect_true(cal$passed, label = paste(utils::capture.output(print(cal)), collapse = "\n"))
})

test_that("the fitted model is a model of the package, with its fit kept", {
  expect_s3_class(fit400, c("tarnwick_fit", "tarnwick_model"))
  expect_s3_class(validateModel(fit400), "tarnwick_model")
  expect_identical(fit400$levels, truth$levels)
  prior <- c("priorCoef", "priorShape", "priorOffset")
  expect_identical(unclass(fit400)[prior], unclass(truth)[prior])
  f <- fit400$fit
  expect_identical(f$persons, 400L)
  expect_identical(sum(f$rows), nrow(sero400$measurements))
  expect_identical(f$logLik, as.numeric(stats::logLik(f$lme)))
  expect_identical(f$fixedAtZero[["Calendar3"]],
                   "0 person(s) inside the spline piece Calendar3, fewer than 10")
  out <- utils::capture.output(print(fit400))
  expect_match(out, "fitted on 400 seroconverters", fixed = TRUE, all = FALSE)
  expect_match(out, "fixed at 0: Calendar3", fixed = TRUE, all = FALSE)
  expect_output(print(summary(fit400)), "Viral-load fixed effects")
})

# Seroconverters with uneven data: one region only, ages at infection below 40
# (no one beyond the last age knot, nor the last calendar knot), and two persons
# with one marker only.
uneven <- function(n = 120) {
  set.seed(31)
  sero <- simulateSeroconverters(truth, n, age = c(20, 38), interval = c(lower = 0, upper = 6))
  sero$covariates$region <- "west"
  m <- sero$measurements
  sero$measurements <- m[!(m$id == 1 & m$marker == "VL") & !(m$id == 2 & m$marker == "CD4"), ]
  sero
}

test_that("uneven data are fitted with a message for each case", {
  sero <- uneven()
  msgs <- character()
  fit <- withCallingHandlers(
    fitModel(sero$measurements, sero$covariates, prior = truth, levels = list(trans = "sexual")),
    tarnwick_fit_message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_identical(msgs, c(
    "covariate \"region\" has the single level \"west\": its terms are dropped\n",
    "0 person(s) inside the spline piece Age4, fewer than 10: its terms \"Age4\", \"DTime:Age4\", \"LogDTime:Age4\" are fixed at 0\n",
    "0 person(s) inside the spline piece Calendar3, fewer than 10: its terms \"Calendar3\" are fixed at 0\n",
    "2 person(s) have measurements of one marker only (1 VL only, 1 CD4 only): they inform that marker's terms and random effects\n"))
  expect_identical(fit$levels$region, "west")
  expect_identical(fit$levels$trans, c("sexual", "injecting"))
  expect_false(any(grepl("region", c(names(fit$cd4Coef), names(fit$vlCoef)))))
  zero <- c("Age4", "DTime:Age4", "LogDTime:Age4")
  expect_equal(unname(fit$vlCoef[zero]), c(0, 0, 0))
  expect_identical(fit$fit$vl$fixed[match(zero, fit$fit$vl$term)], c(TRUE, TRUE, TRUE))
  expect_identical(fit$fit$oneMarker, c(VL = 1L, CD4 = 1L))
  # the fitted model estimates a person like any model
  p <- buildPerson(data.frame(marker = "CD4", value = 20, time = 0, age = 30, calendar = 15),
                   list(gender = "male", region = "west", trans = "sexual"), fit)
  expect_true(is.finite(do.call(PostW, c(list(1), p[1:14]))))
})

test_that("a fit that does not converge stops with the optimiser's message", {
  sero <- uneven(60)
  expect_error(
    suppressMessages(fitModel(sero$measurements, sero$covariates, prior = truth,
                              levels = list(trans = "sexual"), control = list(msMaxIter = 1))),
    paste("the mixed-model fit did not converge: nlminb problem, convergence error code = 1",
          "  message = iteration limit reached without convergence (10)", sep = "\n"),
    fixed = TRUE, class = "tarnwick_fit_error")
})

test_that("faulty seroconverter tables stop with their messages before any fit", {
  sero <- uneven(20)
  m <- sero$measurements
  cv <- sero$covariates
  aliased <- cv
  aliased$trans <- ifelse(cv$gender == "male", "injecting", "sexual")
  cases <- list(
    list(prior = NULL, msg = "`prior` must be the result of fitPrior(), a model, or a list with \"priorCoef\", \"priorShape\", \"priorOffset\""),
    list(covariates = cv[-1, ], msg = "person 1: no row in `covariates`"),
    list(measurements = m[m$id != 3, ], msg = "person 3: no measurements"),
    list(covariates = rbind(cv, cv[2, ]), msg = "person 2: 2 rows in `covariates`"),
    list(measurements = transform(m, age = age + (id == 4) * seq_along(age)),
         msg = "person 4: columns \"age\" and \"time\" disagree on the value at infection"),
    list(covariates = cv[c("id", "gender", "trans")], msg = "`covariates` lack column \"region\""),
    list(measurements = m[setdiff(names(m), "id")], msg = "`measurements` lack column \"id\""),
    list(levels = list(trans = "unknown"), msg = "`levels$trans` has level(s) \"unknown\" that no person has"),
    list(levels = list(age = "x"), msg = "`levels` must be a list with elements among \"gender\", \"region\" and \"trans\""),
    list(covariates = aliased, msg = "the CD4 terms \"transinjecting\", \"DTime:transinjecting\" are collinear with the other terms: the fixed effects cannot all be estimated")
  )
  for (case in cases) {
    args <- list(measurements = m, covariates = cv, prior = truth)
    args[setdiff(names(case), "msg")] <- case[setdiff(names(case), "msg")]
    if ("prior" %in% names(case) && is.null(case$prior)) args["prior"] <- list(NULL)
    expect_error(suppressMessages(do.call(fitModel, args)), case$msg, fixed = TRUE,
                 class = "tarnwick_input_error")
  }
})

test_that("the prior is taken from fitPrior(), a list or a model", {
  set.seed(3)
  time <- stats::rweibull(300, 1.3, 5)
  cov <- data.frame(age = stats::runif(300, 20, 50) + time, calendar = 10, gender = "male",
                    region = "west", trans = "sexual")
  fp <- fitPrior(time, cov, terms = c("(Intercept)", "Calendar", "Age"))
  byHand <- list(priorCoef = fp$priorCoef, priorShape = fp$priorShape, priorOffset = 0)
  for (prior in list(fp, byHand, tarnwickModel(truth$cd4Coef, truth$vlCoef, truth$reCov,
                                               truth$residVar, fp$priorCoef, fp$priorShape, 0,
                                               truth$levels))) {
    expect_identical(tarnwick:::priorParts(!!prior), byHand)
  }
})
