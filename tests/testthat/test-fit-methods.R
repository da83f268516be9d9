# The methods of a fitted model against independent computations: nlme's fit
# of the same data (its log-likelihood, covariances, intervals and fitted
# values), hand-built means, and the simulator. One fit of 150 seroconverters
# of a model without covariates (ten seconds: the slow tier, helper-tiers.R)
# serves them.

small <- local({
  ex <- exampleModel()
  lv <- list(gender = "female", region = "west", trans = "sexual")
  lay <- modelLayout(lv)
  tarnwickModel(ex$cd4Coef[lay$cd4$terms], ex$vlCoef[lay$vl$terms], ex$reCov, ex$residVar,
                c(`(Intercept)` = -2.6, Calendar = 0, Age = 0.01), 1.4, 0.05, lv)
})
fittedSmall <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      set.seed(5)
      sero <- simulateSeroconverters(small, 150)
      # nlme: the methods are checked against its fit of the same data
      fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = small,
                                       covariates = character(), engine = "nlme"))
      made <<- list(sero = sero, fit = fit)
    }
    made
  }
})

test_that("coef, vcov, logLik, nobs, AIC and BIC are the fit's tables and nlme's figures", {
  skip_unless_slow()
  fit <- fittedSmall()$fit
  f <- fit$fit
  tab <- rbind(f$cd4, f$vl)
  named <- c(paste0("CD4:", f$cd4$term), paste0("VL:", f$vl$term))
  expect_identical(coef(fit), stats::setNames(tab$estimate, named))
  expect_identical(unname(coef(fit)[tab$fixed]), rep(0, sum(tab$fixed)))
  v <- vcov(fit)
  expect_identical(dimnames(v), list(named, named))
  expect_equal(sqrt(diag(v))[!tab$fixed], stats::setNames(tab$se, named)[!tab$fixed])
  expect_equal(unname(v[!tab$fixed, !tab$fixed]), unname(f$lme$varFix))
  expect_true(all(v[tab$fixed, ] == 0))
  ll <- logLik(fit)
  ref <- stats::logLik(f$lme)
  expect_equal(as.numeric(ll), as.numeric(ref))
  expect_identical(attr(ll, "df"), attr(ref, "df"))
  expect_identical(attr(ll, "nobs"), attr(ref, "nobs"))
  expect_identical(nobs(fit), nrow(fittedSmall()$sero$measurements))
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 2 * attr(ll, "df"))
  expect_equal(BIC(fit), BIC(f$lme))
})

test_that("confint: Wald intervals of the fixed effects, nlme's of the variance parameters", {
  skip_unless_slow()
  fit <- fittedSmall()$fit
  f <- fit$fit
  ci <- confint(fit, level = 0.9)
  expect_identical(colnames(ci), c("5 %", "95 %"))
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  expect_equal(ci[names(est), ], cbind(est - qnorm(0.95) * se, est + qnorm(0.95) * se),
               ignore_attr = TRUE)
  ref <- nlme::intervals(f$lme, level = 0.9, which = "var-cov")
  re <- ref$reStruct$id
  sds <- grepl("^sd", rownames(re))
  expect_equal(ci[sprintf("sd(%s)", names(f$reScale)), ], as.matrix(re[sds, c(1, 3)]) * f$reScale,
               ignore_attr = TRUE, tolerance = 1e-6)
  expect_equal(ci[rownames(re)[!sds], ], as.matrix(re[!sds, c(1, 3)]), ignore_attr = TRUE,
               tolerance = 1e-6)
  expect_equal(ci["sd(residual VL)", ], ref$sigma[c(1, 3)], ignore_attr = TRUE, tolerance = 1e-6)
  # each interval holds its estimate
  expect_true(ci["sd(residual CD4)", 1] < sqrt(fit$residVar[["cd4"]]) &&
                sqrt(fit$residVar[["cd4"]]) < ci["sd(residual CD4)", 2])
  expect_identical(rownames(confint(fit, c("VL:DTime", "sd(vlDTime)"))), c("VL:DTime", "sd(vlDTime)"))
  expect_input_error(confint(fit, "height"), "`parm` has unknown parameter(s) \"height\"")
  expect_input_error(confint(fit, level = 2), "`level` must be a number between 0 and 1")
})

test_that("with the package's engine the variance parameters' intervals are nlme's, REML or ML", {
  skip_unless_slow()
  made <- fittedSmall()
  ours <- function(method) {
    suppressMessages(fitModel(made$sero$measurements, made$sero$persons, prior = small,
                              covariates = character(), method = method))
  }
  fit <- ours("REML")
  ci <- confint(fit)
  # nlme's intervals of the SDs (of the scaled columns),
  # the correlations and the VL residual SD, on the scale they are made on
  ref <- nlme::intervals(made$fit$fit$lme, which = "var-cov")
  re <- ref$reStruct$id
  sds <- grepl("^sd", rownames(re))
  re[sds, ] <- re[sds, ] * made$fit$fit$reScale
  want <- rbind(as.matrix(re[, c(1, 3)]), `sd(residual VL)` = ref$sigma[c(1, 3)])
  onScale <- function(m) {
    cor <- startsWith(rownames(m), "cor(")
    rbind(2 * atanh(m[cor, , drop = FALSE]), log(m[!cor, , drop = FALSE]))[rownames(m), ]
  }
  got <- onScale(ci[rownames(want), ])
  want <- onScale(want)
  # the ends within 5% of nlme's widths, where vlLogDTime (an SD near 0:
  # nlme's differenced Hessian is unreliable there) does not enter
  firm <- !grepl("vlLogDTime", rownames(want))
  gap <- abs(got - want)[firm, ] / (want[firm, 2] - want[firm, 1])
  expect_lt(max(gap), 0.05, label = paste(sprintf("%.3f", gap), collapse = " "))
  # the CD4 residual SD: by nlme's map of its CD4-to-VL ratio
  expect_equal(ci["sd(residual CD4)", ], confint(made$fit)["sd(residual CD4)", ],
               tolerance = 0.01)
  # by ML too, and tidy() and glance() of the same figures; no NA anywhere
  ml <- ours("ML")
  for (f in list(fit, ml)) {
    expect_false(anyNA(expect_silent(confint(f))))
    expect_false(anyNA(tidy(f, conf.int = TRUE)[!tidy(f)$fixed, ]))
    expect_false(anyNA(glance(f)))
  }
  v <- ml$fit$varPar
  expect_identical(names(v$estimate), rownames(ci)[-seq_along(coef(ml))])
  expect_true(all(eigen(v$vcov, only.values = TRUE)$values > 0))
})

test_that("fitted values and residuals at both levels are nlme's", {
  skip_unless_slow()
  fit <- fittedSmall()$fit
  lme <- fit$fit$lme
  for (level in 0:1) {
    expect_equal(fitted(fit, level = !!level), as.vector(fitted(lme, level = !!level)),
                 tolerance = 1e-6)
    expect_equal(residuals(fit, level = !!level), as.vector(residuals(lme, level = !!level)),
                 tolerance = 1e-6)
  }
  expect_input_error(fitted(fit, level = 2), "`level` must be 0 or 1")
  # predict() of a fitted model is its mean at its own rows
  expect_identical(predict(fit), fitted(fit, level = 0))
})

test_that("predict gives the hand-built mean on both scales, and checks newdata", {
  m <- exampleModel()
  m$cd4Coef[] <- 0
  m$vlCoef[] <- 0
  m$cd4Coef[c("(Intercept)", "DTime", "gendermale", "DTime:gendermale")] <- c(20, -1, 0.5, -0.2)
  m$vlCoef[c("(Intercept)", "LogDTime", "regioneast")] <- c(4, 0.3, 0.1)
  rows <- data.frame(marker = c("CD4", "CD4", "VL", "VL"), time = c(0, 2, 0.5, 3),
                     age = 30, calendar = 10, gender = c("female", "male", "male", "female"),
                     region = c("west", "east", "east", "south"), trans = "sexual")
  want <- c(20, 20 - 2 + 0.5 - 0.4, 4 + 0.3 * log(0.513) + 0.1, 4 + 0.3 * log(3.013))
  expect_equal(predict(m, rows), want)
  expect_equal(predict(m, rows, type = "response"), c(want[1:2]^2, 10^want[3:4]))
  cases <- list(
    list(newdata = rows[-2], msg = "`newdata` lack column(s) \"time\""),
    list(newdata = transform(rows, marker = "cd4"), msg = "column \"marker\" of `newdata` must hold \"VL\" or \"CD4\""),
    list(newdata = transform(rows, time = -1), msg = "column \"time\" of `newdata` must not be negative"),
    list(newdata = transform(rows, age = NA), msg = "column \"age\" of `newdata` must hold finite numbers"),
    list(newdata = transform(rows, region = "north"), msg = "column \"region\" of `newdata` has level(s) \"north\" that the model lacks")
  )
  for (case in cases) expect_input_error(predict(m, case$newdata), case$msg)
  expect_input_error(predict(m), "`newdata` is needed for a model that was not fitted")
})

test_that("simulate draws seroconverter sets from the fit and restores the random numbers", {
  skip_unless_slow()
  fit <- fittedSmall()$fit
  set.seed(3)
  sims <- simulate(fit, nsim = 2, seed = 9, n = 30)
  after <- runif(1)
  set.seed(3)
  expect_identical(runif(1), after)
  set.seed(9)
  first <- simulateSeroconverters(validateModel(fit), 30)
  expect_identical(sims[[1]], first)
  expect_false(identical(sims[[1]]$measurements, sims[[2]]$measurements))
  expect_identical(attr(sims, "seed"), 9)
  expect_identical(nrow(simulate(fit, seed = 1)[[1]]$persons), fit$fit$persons)
  expect_input_error(simulate(fit, nsim = 0), "`nsim` must be a whole number of at least 1")
})

test_that("tidy and glance are the fit's figures as data frames; update keeps the call", {
  skip_unless_slow()
  fit <- fittedSmall()$fit
  td <- tidy(fit, conf.int = TRUE)
  expect_identical(names(td), c("marker", "term", "estimate", "std.error", "statistic", "p.value",
                                "fixed", "conf.low", "conf.high"))
  expect_identical(paste0(td$marker, ":", td$term), names(coef(fit)))
  expect_identical(td$std.error, c(fit$fit$cd4$se, fit$fit$vl$se))
  expect_equal(td$p.value, 2 * pnorm(-abs(td$estimate / td$std.error)))
  expect_equal(cbind(td$conf.low, td$conf.high), unname(confint(fit)[seq_len(nrow(td)), ]))
  gl <- glance(fit)
  expect_identical(nrow(gl), 1L)
  expect_equal(unlist(gl[c("nobs", "df", "logLik", "AIC", "BIC")]),
               c(nobs = nobs(fit), df = attr(logLik(fit), "df"), logLik = as.numeric(logLik(fit)),
                 AIC = AIC(fit), BIC = BIC(fit)))
  call <- update(fit, minPersons = 5, evaluate = FALSE)
  expect_identical(call$minPersons, 5)
  expect_identical(call[[1]], quote(fitModel))
})

test_that("a fit without repeated measurements stops saying what it needs", {
  set.seed(52)
  sero <- simulateSeroconverters(small, 30, measured = c(VL = 1, CD4 = 1))
  m <- sero$measurements
  once <- m[m$marker == "VL" | !duplicated(m[c("id", "marker")]), ]
  twice <- m[m$marker == "CD4" | ave(m$time, m$id, m$marker, FUN = seq_along) <= 2, ]
  cd4Message <- "0 person(s) have CD4 measured at 2 or more distinct times, fewer than `minPersons` (10): the CD4 random effects \"cd4Intercept\", \"cd4DTime\" cannot be estimated; fit on seroconverters followed with repeated measurements"
  vlMessage <- "0 person(s) have viral-load measured at 3 or more distinct times, fewer than `minPersons` (10): the viral-load random effects \"vlIntercept\", \"vlDTime\", \"vlLogDTime\" cannot be estimated; fit on seroconverters followed with repeated measurements"
  # both markers, and data of the one marker alone (a model of that marker)
  cases <- list(
    list(measurements = once, msg = cd4Message),
    list(measurements = twice, msg = vlMessage),
    list(measurements = once[once$marker == "CD4", ], msg = cd4Message),
    list(measurements = twice[twice$marker == "VL", ], msg = vlMessage)
  )
  for (case in cases) {
    expect_input_error(suppressMessages(fitModel(case$measurements, sero$persons, prior = small,
                                                covariates = character())),
                       case$msg)
  }
})
