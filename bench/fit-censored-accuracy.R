# Accuracy of the fit's censored terms: for persons with 1, 2, 3 and 6 (or
# the most there are) censored viral loads, the log-likelihood contribution
# and its gradient at the example model's parameters against dense algebra
# with mvtnorm's Miwa probabilities (the gradient by central differences of
# that reference), and the gradient against differences of the engine's own
# value. Run from the package root with the package installed:
#   Rscript --no-init-file bench/fit-censored-accuracy.R [LIB] [hermitePoints]
args <- commandArgs(TRUE)
if (length(args) >= 1) .libPaths(c(strsplit(args[1], ":")[[1]], .libPaths()))
points <- if (length(args) >= 2) as.integer(args[2]) else 6L
suppressPackageStartupMessages(library(tarnwick))
source("tests/testthat/helper-fit.R")

truth <- exampleModel()
set.seed(21)
plain <- simulateSeroconverters(truth, 300)
limit <- stats::quantile(plain$measurements$value[plain$measurements$marker == "VL"], 0.35)
set.seed(21)
sero <- simulateSeroconverters(truth, 300, detectionLimit = limit)
made <- likelihoodRows(sero, all = TRUE)
r <- made$rows
count <- tapply(r$censored, made$sero$person, sum)
wanted <- c(1, 2, 3, 6)
chosen <- vapply(wanted, function(k) {
  at <- which(count == k)
  if (length(at)) at[1] else which.max(count)
}, 0L)

beta <- c(truth$cd4Coef, truth$vlCoef)
phi <- fullParameters(beta)
p <- length(beta)
q <- nrow(truth$reCov)
nl <- q * (q + 1) / 2

# one person's rows as a cohort of one
personRows <- function(i) {
  at <- (r$unitStart[i] + 1):r$unitStart[i + 1]
  list(y = r$y[at], x = r$x[at, , drop = FALSE], z = r$z[at, , drop = FALSE], cd4 = r$cd4[at],
       censored = r$censored[at], unitStart = c(0L, length(at)), personStart = 0:1,
       unitLogWeight = 0)
}

# the reference log-likelihood of one person at par, dense
reference <- function(one, par) {
  l <- tarnwick:::factorFromParameters(par[p + seq_len(nl)], q)
  g <- tcrossprod(l)
  s2 <- exp(par[p + nl + 1:2])
  mu <- drop(one$x %*% par[seq_len(p)])
  v <- one$z %*% g %*% t(one$z) + diag(ifelse(one$cd4 == 1, s2[1], s2[2]), length(one$y))
  cens <- one$censored == 1
  o <- !cens
  ll <- if (any(o)) mvtnorm::dmvnorm(one$y[o], mu[o], v[o, o, drop = FALSE], log = TRUE) else 0
  m <- mu[cens]
  s <- v[cens, cens, drop = FALSE]
  if (any(o)) {
    b <- v[cens, o, drop = FALSE] %*% solve(v[o, o, drop = FALSE])
    m <- m + drop(b %*% (one$y[o] - mu[o]))
    s <- s - b %*% v[o, cens, drop = FALSE]
  }
  pr <- if (sum(cens) == 1) stats::pnorm(one$y[cens], m, sqrt(s)) else
    mvtnorm::pmvnorm(upper = one$y[cens], mean = m, sigma = s, algorithm = mvtnorm::Miwa(steps = 4096))
  ll + log(as.numeric(pr))
}

differences <- function(f, x, h = 1e-4) {
  vapply(seq_along(x), function(j) {
    e <- replace(numeric(length(x)), j, h)
    (f(x + e) - f(x - e)) / (2 * h)
  }, 0)
}

cat(sprintf("hermitePoints %d, library %s\n", points, find.package("tarnwick")))
cat(sprintf("%9s %8s %12s %12s %12s\n", "censored", "rows", "|dlogLik|", "max|dgrad|", "self |dgrad|"))
for (i in chosen) {
  one <- personRows(i)
  prepared <- prepareRows(one, points)
  value <- .Call(tarnwick:::`_tarnwick_FullLogLik`, prepared, phi, TRUE)
  own <- function(par) c(.Call(tarnwick:::`_tarnwick_FullLogLik`, prepared, par, FALSE))
  ref <- reference(one, phi)
  refGrad <- differences(function(par) reference(one, par), phi)
  selfGrad <- differences(own, phi)
  cat(sprintf("%9d %8d %12.2e %12.2e %12.2e\n", sum(one$censored), length(one$y),
              abs(c(value) - ref), max(abs(attr(value, "gradient") - refGrad)),
              max(abs(attr(value, "gradient") - selfGrad))))
}

# every person with censored values of a cohort with 15% censored
set.seed(22)
plain <- simulateSeroconverters(truth, 300)
limit <- stats::quantile(plain$measurements$value[plain$measurements$marker == "VL"], 0.15)
set.seed(22)
made <- likelihoodRows(simulateSeroconverters(truth, 300, detectionLimit = limit), all = TRUE)
r <- made$rows
count <- tapply(r$censored, made$sero$person, sum)
errors <- vapply(which(count > 0), function(i) {
  one <- personRows(i)
  abs(c(.Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(one, points), phi, FALSE)) -
        reference(one, phi))
}, 0)
took <- system.time(for (k in 1:20) .Call(tarnwick:::`_tarnwick_FullLogLik`, prepareRows(r, points), phi, TRUE))
cat(sprintf(paste0("15%% censored, %d of 300 persons with censored values: |dlogLik| median %.1e, ",
                   "largest %.1e, %d above 1e-6; %.1f ms an evaluation with gradient\n"),
            length(errors), stats::median(errors), max(errors), sum(errors > 1e-6),
            1000 * took[["elapsed"]] / 20))
by <- split(errors, pmin(count[count > 0], 4))
cat("  largest by censored count (1, 2, 3, 4+):", sprintf("%.1e", vapply(by, max, 0)), "\n")
