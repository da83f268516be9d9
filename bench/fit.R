# Benchmark: fitModel() on seroconverters simulated from the example model, on
# one core, the package's engine beside nlme in the same run, with the targets:
# 2,000 seroconverters at least 15x faster than nlme; 20,000 under 3 minutes;
# with 15% of viral loads censored and half the persons with infection
# windows of up to 1 year, at most 3x the uncensored time.
# Run from the package root with the package installed: make bench-fit
# (BENCH_FIT_LARGE=0 skips the 20,000). The 2,000 fits report their recovery of
# the generating model.
suppressPackageStartupMessages(library(tarnwick))
truth <- exampleModel()

cohort <- function(n, censored = 0, windows = 0) {
  set.seed(n)
  sero <- simulateSeroconverters(truth, n)
  if (censored == 0 && windows == 0) return(sero)
  vl <- sero$measurements$value[sero$measurements$marker == "VL"]
  set.seed(n)
  simulateSeroconverters(truth, n, detectionLimit = stats::quantile(vl, censored),
                         windows = windows)
}

# Gaps of the fitted from the true mean of each marker over 0.25 to 10 years
# since infection, infection at age 30 in 2010: the largest gap and the
# largest gap in standard errors of the fitted mean, at the reference levels
# and over every combination of the covariates.
meanGaps <- function(fit) {
  time <- seq(0.25, 10, by = 0.25)
  combos <- expand.grid(truth$levels, stringsAsFactors = FALSE)
  v <- fit$fit$vcov
  kept <- list(cd4 = !fit$fit$cd4$fixed, vl = !fit$fit$vl$fixed)
  # vcov() holds every term, those fixed at 0 too
  at <- list(cd4 = which(kept$cd4), vl = length(kept$cd4) + which(kept$vl))
  gaps <- NULL
  for (i in seq_len(nrow(combos))) {
    dummies <- tarnwick:::dummyValues(combos[i, ], truth)
    for (m in c("cd4", "vl")) {
      coef <- truth[[paste0(m, "Coef")]]
      x <- tarnwick:::termDesign(names(coef), time, 30, 10, dummies, 0)[, kept[[m]]]
      gap <- drop(x %*% (fit[[paste0(m, "Coef")]] - coef)[kept[[m]]])
      se <- sqrt(rowSums((x %*% v[at[[m]], at[[m]]]) * x))
      gaps <- rbind(gaps, data.frame(marker = m, reference = i == 1, gap = abs(gap), z = abs(gap) / se))
    }
  }
  gaps
}

# The recovery of the generating model by a fit.
recovery <- function(fit) {
  s <- summary(fit)
  est <- rbind(s$cd4, s$vl)
  keep <- !est$fixed
  err <- (est$estimate - c(truth$cd4Coef, truth$vlCoef))[keep]
  z <- err / est$se[keep]
  wald <- drop(err %*% solve(fit$fit$vcov[keep, keep], err))
  cat(sprintf(paste0("  %d fixed effects: z-scores mean %+.2f, SD %.2f, largest |z| %.2f; ",
                     "Wald %.1f on %d df (p = %.2f)\n"),
              length(z), mean(z), stats::sd(z), max(abs(z)), wald, length(z),
              stats::pchisq(wald, length(z), lower.tail = FALSE)))
  g <- meanGaps(fit)
  for (ref in c(TRUE, FALSE)) {
    big <- function(m, what) max(g[[what]][g$marker == m & (g$reference | !ref)])
    cat(sprintf("  fitted mean - true, %s: CD4 up to %.3f (%.1f SE), VL up to %.3f (%.1f SE)\n",
                if (ref) "reference levels" else "every covariate combination",
                big("cd4", "gap"), big("cd4", "z"), big("vl", "gap"), big("vl", "z")))
  }
  cat(sprintf("  residual SDs: CD4 %.3f (true %.3f), VL %.3f (true %.3f)\n",
              sqrt(fit$residVar[["cd4"]]), sqrt(truth$residVar[["cd4"]]),
              sqrt(fit$residVar[["vl"]]), sqrt(truth$residVar[["vl"]])))
  cat("  random-effect SDs (true):",
      sprintf("%s %.3f (%.3f)", colnames(fit$reCov), sqrt(diag(fit$reCov)),
              sqrt(diag(truth$reCov))), sep = "\n    ")
  if (is.null(fit$fit$lme)) return(invisible(cat("\n")))
  iv <- tryCatch(nlme::intervals(fit$fit$lme, level = 0.95, which = "var-cov"),
                 error = function(e) NULL)
  if (is.null(iv)) {
    cat("  no intervals of the variance parameters: their approximate covariance is not",
        "positive definite\n")
  } else {
    re <- iv$reStruct$id
    corTrue <- stats::cov2cor(truth$reCov)
    pairs <- which(upper.tri(corTrue), arr.ind = TRUE)
    names5 <- colnames(corTrue)
    want <- c(stats::setNames(sqrt(diag(truth$reCov)) / fit$fit$reScale,
                              sprintf("sd(%s)", names5)),
              stats::setNames(corTrue[pairs],
                              sprintf("cor(%s,%s)", names5[pairs[, 1]], names5[pairs[, 2]])))
    inside <- re$lower <= want[rownames(re)] & want[rownames(re)] <= re$upper
    cat(sprintf("  %d of the 15 covariance parameters inside their 95%% intervals%s\n",
                sum(inside), if (all(inside)) "" else
                  paste0(" (outside: ", paste(rownames(re)[!inside], collapse = ", "), ")")))
  }
}

timed <- function(sero, engine) {
  took <- system.time(fit <- suppressWarnings(suppressMessages(
    fitModel(sero$measurements, sero$persons, prior = truth, levels = truth$levels,
             engine = engine))))
  list(fit = fit, seconds = took[["elapsed"]], cpu = took[["user.self"]] + took[["sys.self"]])
}

zScores <- function(fit) {
  est <- rbind(fit$fit$cd4, fit$fit$vl)
  keep <- !est$fixed
  ((est$estimate - c(truth$cd4Coef, truth$vlCoef)) / est$se)[keep]
}

line <- function(what, t, extra = "") {
  cat(sprintf("  %-44s %7.1f s elapsed, %7.1f s CPU%s\n", what, t$seconds, t$cpu, extra))
}

cat("fitModel() on one core\n")
sero <- cohort(2000)
ours <- timed(sero, "tarnwick")
ref <- timed(sero, "nlme")
line("2,000 seroconverters, tarnwick (REML)", ours,
     sprintf(", log-likelihood %.4f", ours$fit$fit$logLik))
line("2,000 seroconverters, nlme (REML)", ref,
     sprintf(", log-likelihood %.4f", ref$fit$fit$logLik))
a <- rbind(ours$fit$fit$cd4, ours$fit$fit$vl)
b <- rbind(ref$fit$fit$cd4, ref$fit$fit$vl)
kept <- !b$fixed
cat(sprintf("  speed-up %.1fx (target at least 15x); largest estimate gap %.2g SE\n",
            ref$seconds / ours$seconds, max(abs(a$estimate - b$estimate)[kept] / b$se[kept])))
cat("recovery of the example model, tarnwick:\n")
recovery(ours$fit)
cat("recovery of the example model, nlme:\n")
recovery(ref$fit)

hard <- timed(cohort(2000, censored = 0.15, windows = 0.5), "tarnwick")
line("2,000, 15% censored, half with windows <= 1 y", hard)
z <- zScores(hard$fit)
cat(sprintf("  %.1fx the uncensored time (target at most 3x); fixed-effect z-scores SD %.2f\n",
            hard$seconds / ours$seconds, stats::sd(z)))

if (Sys.getenv("BENCH_FIT_LARGE") != "0") {
  large <- timed(cohort(20000), "tarnwick")
  line("20,000 seroconverters, tarnwick (REML)", large)
  cat(sprintf("  %.0f s (target under 180 s); fixed-effect z-scores SD %.2f\n",
              large$seconds, stats::sd(zScores(large$fit))))
}
