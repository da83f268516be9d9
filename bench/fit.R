# Benchmark: fitModel() on seroconverters simulated from the example model, on
# one core, for each count given on the command line (default 1000 and 2000),
# with the recovery of the generating model at that size.
# Run from the package root with the package installed: make bench-fit
suppressPackageStartupMessages(library(tarnwick))
counts <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(counts)) counts <- c(1000L, 2000L)
truth <- exampleModel()

# Gaps of the fitted from the true mean of each marker over 0.25 to 10 years
# since infection, infection at age 30 in 2010: the largest gap and the
# largest gap in standard errors of the fitted mean, at the reference levels
# and over every combination of the covariates.
meanGaps <- function(fit) {
  time <- seq(0.25, 10, by = 0.25)
  combos <- expand.grid(truth$levels, stringsAsFactors = FALSE)
  v <- fit$fit$lme$varFix
  kept <- list(cd4 = !fit$fit$cd4$fixed, vl = !fit$fit$vl$fixed)
  at <- list(cd4 = seq_len(sum(kept$cd4)), vl = sum(kept$cd4) + seq_len(sum(kept$vl)))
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

for (n in counts) {
  set.seed(n)
  sero <- simulateSeroconverters(truth, n)
  took <- system.time(
    fit <- suppressMessages(fitModel(sero$measurements, sero$persons, prior = truth,
                                     levels = truth$levels)))
  s <- summary(fit)
  est <- rbind(s$cd4, s$vl)
  keep <- !est$fixed
  err <- (est$estimate - c(truth$cd4Coef, truth$vlCoef))[keep]
  z <- err / est$se[keep]
  wald <- drop(err %*% solve(fit$fit$lme$varFix, err))
  # CPU time as well: on a shared machine the elapsed time includes waiting
  cat(sprintf("%d seroconverters, %d rows: fitModel %.1f s elapsed, %.1f s CPU, one core\n", n,
              nrow(sero$measurements), took[["elapsed"]], took[["user.self"]] + took[["sys.self"]]))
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
