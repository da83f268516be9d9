# Honest error of the engine's summaries on 1,000 simulated persons of the
# example model (make agreement): the default engine (relTol 1e-8) against the
# engine at relTol 1e-12, and the engine at relTol 1e-12 against the reference
# path at relTol 1e-11. Errors are relative for normConst, mean and the
# quantiles (at least a thousandth of the interval), absolute for prob.
suppressPackageStartupMessages(library(tarnwick))
n <- as.integer(Sys.getenv("TARNWICK_PERSONS", "1000"))
set.seed(2024)
model <- exampleModel()
sim <- simulateCohort(model, n)
persons <- buildCohort(sim$measurements, sim$persons, model, ranges = NULL)
keys <- c("normConst", "mean", "median", "ciLower", "ciUpper", "prob")

errors <- function(s, ref) {
  scale <- function(v) pmax(abs(v), 1e-3 * (s$upper - s$lower))
  c(normConst = abs(expm1(s$logNormConst - ref$logNormConst)),
    vapply(keys[2:5], function(k) abs(s[[k]] - ref[[k]]) / scale(ref[[k]]), 0),
    prob = abs(s$prob - ref$prob))
}
summarise <- function(p, ...) summarisePosterior(p, within = c(0, 2), ...)

fast <- lapply(persons, summarise)
fine <- lapply(persons, summarise, relTol = 1e-12)
reference <- lapply(persons, summarise, relTol = 1e-11, engine = "reference")
relError <- vapply(fast, `[[`, 0, "relError")
actual <- t(mapply(errors, fast, fine))
ratio <- apply(actual, 1, max) / relError

cat(sprintf("persons: %d; statuses ok: engine %d, engine at 1e-12 %d, reference at 1e-11 %d\n", n,
            sum(vapply(fast, `[[`, "", "status") == "ok"),
            sum(vapply(fine, `[[`, "", "status") == "ok"),
            sum(vapply(reference, `[[`, "", "status") == "ok")))
cat(sprintf("engine relError: largest %.3g (relTol 1e-8 met by %d of %d)\n", max(relError),
            sum(relError <= 1e-8), n))
cat("engine (1e-8) against engine (1e-12), largest actual error per summary:\n")
print(signif(apply(actual, 2, max), 3))
cat(sprintf("largest actual error / reported relError: %.3g (band 2); persons above 2: %d\n",
            max(ratio), sum(ratio > 2)))
agree <- t(mapply(errors, fine, reference))
cat("engine (1e-12) against reference (1e-11, kink breakpoints), largest difference per summary:\n")
print(signif(apply(agree, 2, max), 3))
refActual <- vapply(seq_len(n), function(i) agree[i, "normConst"], 0)
refRel <- vapply(reference, `[[`, 0, "relError")
cat(sprintf("reference normConst: largest actual error / reported relError %.3g\n",
            max(refActual / refRel)))
