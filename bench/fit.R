# Benchmark: fitModel() on seroconverters simulated from the example model, on
# one core, the package's engine beside nlme in the same run, with the targets:
# 2,000 seroconverters at least 15x faster than nlme; 20,000 under 3 minutes;
# with 15% of viral loads censored and half the persons with infection
# windows of up to 1 year, at most 3x the uncensored time.
# Run from the package root with the package installed: make bench-fit
# (BENCH_FIT_LARGE=0 skips the 20,000).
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

timed <- function(sero, engine) {
  took <- system.time(fit <- suppressWarnings(suppressMessages(
    fitModel(sero$measurements, sero$covariates, prior = truth, levels = truth$levels,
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
