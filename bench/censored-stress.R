# Does the censored rule's reported relError bound its actual error with 4 to
# 10 censored values? Random and adversarial cases of x = Z u + e, u ~ N(m, P),
# e ~ N(0, diag(s^2)), by the rule alone (the trivariate route off), against
# two independent references:
#   - pmvnorm at abseps 1e-12 (its error estimate, doubled, joins the band),
#     where both the rule's P and pmvnorm's are above that abseps (at or below
#     it pmvnorm's value has no relative digits: the brute force alone judges);
#   - a brute-force Gauss-Hermite product rule in R (tests/testthat's
#     oracle_orthant) at 60 and 90 points per axis, counted only where the two
#     agree within 1e-11.
# An under-report: |actual error| above the reported relError plus the
# reference's own band. Deterministic: each case from its own seed.
# Run from the package root with the package installed:
#   Rscript --no-init-file bench/censored-stress.R [cases per kind] [cores]
suppressPackageStartupMessages(library(tarnwick))
args <- commandArgs(TRUE)
perKind <- if (length(args) >= 1) as.integer(args[1]) else 12L
cores <- if (length(args) >= 2) as.integer(args[2]) else 1L
oracle <- new.env()
sys.source(file.path("tests", "testthat", "helper-oracle.R"), envir = oracle)

# One case of a kind from its seed: bounds, z (k x 3), sd, mean, cov.
make_case <- function(kind, seed) {
  set.seed(seed)
  k <- sample(4:10, 1)
  rank <- switch(kind, "rank 1" = 1, "rank 2" = 2, 3)
  z <- matrix(stats::rnorm(k * 3), k, 3)
  sd <- stats::runif(k, 0.2, 1)
  mean <- stats::rnorm(3, 0, 0.3)
  g <- matrix(stats::rnorm(9), 3)
  cov <- crossprod(g) / 3 + diag(0.1, 3)
  shift <- stats::runif(1, -1.5, 1.5)
  if (kind == "opposed") {
    # pairs nearly opposite given a shared first effect, residuals small
    z[, 1] <- 0.5
    z[, 2] <- rep(c(2, -2), length.out = k) * (1 + stats::rnorm(k, 0, 0.02))
    z[, 3] <- stats::rnorm(k, 0, 0.05)
    sd <- rep(stats::runif(1, 0.01, 0.1), k)
    cov <- diag(3)
    mean <- numeric(3)
  } else if (kind == "collinear") {
    z <- outer(rep(1, k), stats::rnorm(3)) + matrix(stats::rnorm(k * 3, 0, 0.01), k)
    sd <- rep(stats::runif(1, 0.01, 0.2), k)
  } else if (kind == "skewed") {
    # the prior cut off steeply by limits far inside it (every value censored)
    z <- z * 3
    sd <- rep(stats::runif(1, 0.1, 0.3), k)
    shift <- -stats::runif(1, 0.3, 1.5)
  } else if (kind == "tiny") {
    shift <- -stats::runif(1, 3, 6)
  } else if (kind == "moderate") {
    shift <- stats::runif(1, 0, 2)
  }
  if (rank < 3) z[, (rank + 1):3] <- 0
  scale <- sqrt(rowSums((z %*% chol(cov))^2) + sd^2)
  bounds <- drop(z %*% mean) + shift * scale + stats::rnorm(k, 0, 0.3) * scale
  list(kind = kind, seed = seed, k = k, bounds = bounds, z = z, sd = sd, mean = mean, cov = cov)
}

# pmvnorm's absolute target.
latticeAbsEps <- 1e-12

check_case <- function(case) {
  got <- tarnwick:::censoredLogProbability(case$bounds, case$z, case$sd, case$mean, case$cov,
                                           5e-9, FALSE)
  b <- case$bounds - drop(case$z %*% case$mean)
  v <- case$z %*% case$cov %*% t(case$z)
  v <- (v + t(v)) / 2
  sigma <- v + diag(case$sd^2, case$k)
  lattice <- function(seed, points) {
    set.seed(seed)
    l <- mvtnorm::pmvnorm(upper = b, sigma = sigma,
                          algorithm = mvtnorm::GenzBretz(maxpts = points,
                                                         abseps = latticeAbsEps, releps = 0))
    if (!(l[1] > latticeAbsEps)) return(c(gap = NA_real_, band = NA_real_))
    c(gap = abs(expm1(got[1] - log(l[1]))), band = 2 * attr(l, "error") / l[1] + 1e-12)
  }
  l <- c(gap = NA_real_, band = NA_real_)
  if (isTRUE(got[1] > log(latticeAbsEps))) {
    l <- lattice(1, 2e7)
    # the lattice's error estimate is itself random: a case it flags is judged
    # again at 1e8 points and another seed
    if (isTRUE(l[["gap"]] > got[2] + l[["band"]])) l <- lattice(2, 1e8)
  }
  brute <- tryCatch({
    b60 <- oracle$oracle_orthant(b, sigma, case$sd^2, m = 60)
    b90 <- oracle$oracle_orthant(b, sigma, case$sd^2, m = 90)
    if (abs(b60 - b90) <= 1e-11) b90 else NA_real_
  }, error = function(e) NA_real_)
  data.frame(kind = case$kind, seed = case$seed, k = case$k, logP = got[1], relError = got[2],
             latticeGap = l[["gap"]], latticeBand = l[["band"]],
             bruteGap = abs(expm1(got[1] - brute)), belowAbsEps = is.na(l[["gap"]]))
}

kinds <- c("random", "rank 1", "rank 2", "opposed", "collinear", "skewed", "tiny", "moderate")
cases <- unlist(lapply(seq_along(kinds), function(i)
  lapply(1000 * i + seq_len(perKind), make_case, kind = kinds[i])), recursive = FALSE)
rows <- parallel::mclapply(cases, function(case) tryCatch(check_case(case), error = function(e)
  stop(sprintf("%s, seed %d: %s", case$kind, case$seed, conditionMessage(e)), call. = FALSE)),
  mc.cores = cores)
failed <- vapply(rows, inherits, NA, "try-error")
if (any(failed)) stop(paste(unlist(rows[failed]), collapse = ""), call. = FALSE)
res <- do.call(rbind, rows)
res$overLattice <- !is.na(res$latticeGap) & res$latticeGap > res$relError + res$latticeBand
res$overBrute <- !is.na(res$bruteGap) & res$bruteGap > res$relError + 1e-12
res$ratio <- pmax(0, res$latticeGap - res$latticeBand, res$bruteGap, na.rm = TRUE) / res$relError

cat(sprintf("%d cases, 4-10 censored values; the rule alone at target 5e-9\n", nrow(res)))
cat(sprintf(paste("pmvnorm not used where the rule's P or its own is at or below its abseps %g",
                  "(%d cases): the brute force alone\n"), latticeAbsEps, sum(res$belowAbsEps)))
by_kind <- do.call(rbind, lapply(split(res, factor(res$kind, kinds)), function(d)
  data.frame(kind = d$kind[1], cases = nrow(d), bruteUsable = sum(!is.na(d$bruteGap)),
             overLattice = sum(d$overLattice), overBrute = sum(d$overBrute),
             latticeUsable = sum(!is.na(d$latticeGap)), worstRatio = signif(max(d$ratio), 3),
             largestRelError = signif(max(d$relError), 3),
             smallestLogP = signif(min(d$logP), 3))))
print(by_kind, row.names = FALSE)
bad <- res[res$overLattice | res$overBrute, ]
if (nrow(bad)) {
  cat("\nunder-reports (actual error above the reported relError plus the reference's band):\n")
  print(bad[order(-bad$ratio), c("kind", "seed", "k", "logP", "relError", "latticeGap",
                                 "latticeBand", "bruteGap")], row.names = FALSE, digits = 3)
}
