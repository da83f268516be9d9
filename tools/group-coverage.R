# Group figures of simulated migrant cohorts beside the truth they were drawn
# from: one cohort of `persons` in full, then the coverage of the groups'
# intervals over `replicates` cohorts of `size` persons.
#   Rscript tools/group-coverage.R LIB [persons] [replicates] [size]
args <- commandArgs(trailingOnly = TRUE)
if (!is.na(args[1])) .libPaths(c(args[1], .libPaths()))
library(tarnwick)
num <- function(i, default) if (is.na(args[i])) default else as.numeric(args[i])
persons <- num(2, 2000)
replicates <- num(3, 200)
size <- num(4, 300)
model <- exampleModel()

# A simulated cohort of migrants arrived up to 12 years before diagnosis.
migrants <- function(n) {
  sim <- simulateCohort(model, n, arrival = c(0, 12))
  m <- sim$measurements
  cov <- sim$persons
  built <- buildCohort(m, cov, model, ranges = NULL)
  est <- suppressWarnings(runCohort(built, progress = FALSE))
  list(est = addBands(est), persons = cov)
}

# The truth of each group: the share infected before arrival, the quartiles
# of the true delays, and the true infections per calendar year.
truthOf <- function(est, groups) {
  before <- est$trueShift > as.numeric(est$diagnosis - est$arrival) / 365.25
  key <- do.call(paste, c(unname(lapply(as.data.frame(est)[names(groups)], as.character)), sep = "\r"))
  want <- do.call(paste, c(unname(lapply(groups, as.character)), sep = "\r"))
  t(vapply(want, function(k) {
    r <- key == k & is.finite(est$median)
    c(share = mean(before[r]), stats::quantile(est$trueShift[r], c(0.25, 0.5, 0.75), names = FALSE))
  }, numeric(4)))
}

set.seed(20261225)
one <- migrants(persons)
g <- groupTable(one$est, by = "region")
truth <- truthOf(one$est, as.data.frame(g)["region"])
cat(sprintf("One cohort of %d simulated migrants, by region:\n", persons))
print(g)
shown <- data.frame(region = g$region, share = sprintf("%.1f%% (%.1f-%.1f)", 100 * g$share,
                                                       100 * g$shareLower, 100 * g$shareUpper),
                    trueShare = sprintf("%.1f%%", 100 * truth[, "share"]),
                    median = sprintf("%.2f (%.2f-%.2f)", g$delayMedian, g$delayMedianLower,
                                     g$delayMedianUpper),
                    trueMedian = sprintf("%.2f", truth[, 3]))
print(shown, row.names = FALSE)
b <- groupTable(one$est, by = "yearsSinceArrival")
tb <- truthOf(one$est, as.data.frame(b)["yearsSinceArrival"])
print(data.frame(band = b$yearsSinceArrival, asked = b$asked,
                 share = sprintf("%.1f%% (%.1f-%.1f)", 100 * b$share, 100 * b$shareLower,
                                 100 * b$shareUpper),
                 trueShare = sprintf("%.1f%%", 100 * tb[, "share"])), row.names = FALSE)

cat(sprintf("\nCoverage over %d cohorts of %d persons (3 regions each):\n", replicates, size))
hits <- NULL
yearHits <- NULL
for (r in seq_len(replicates)) {
  c1 <- migrants(size)
  g <- groupTable(c1$est, by = "region", n = 400)
  t1 <- truthOf(c1$est, as.data.frame(g)["region"])
  inside <- function(lo, x, hi) lo - 1e-9 <= x & x <= hi + 1e-9
  hits <- rbind(hits, cbind(share = inside(g$shareLower, t1[, 1], g$shareUpper),
                            q1 = inside(g$delayQ1Lower, t1[, 2], g$delayQ1Upper),
                            median = inside(g$delayMedianLower, t1[, 3], g$delayMedianUpper),
                            q3 = inside(g$delayQ3Lower, t1[, 4], g$delayQ3Upper)))
  y <- attr(groupTable(c1$est, n = 10), "years")
  ok <- is.finite(c1$est$median)
  infected <- as.numeric(format(c1$est$diagnosis[ok] - round(c1$est$trueShift[ok] * 365.25), "%Y"))
  count <- vapply(y$from, function(f) sum(infected == f), 0)
  yearHits <- c(yearHits, (y$lower <= count & count <= y$upper)[y$expected >= 1])
}
rate <- colMeans(hits)
band <- 1.96 * sqrt(0.95 * 0.05 / nrow(hits))
print(round(rbind(coverage = rate, groups = nrow(hits)), 3))
cat(sprintf("binomial band for 95%%: %.3f to %.3f over %d groups\n", 0.95 - band, 0.95 + band,
            nrow(hits)))
cat(sprintf("infections per calendar year (bins expecting >= 1): %.3f of %d bins\n",
            mean(yearHits), length(yearHits)))
