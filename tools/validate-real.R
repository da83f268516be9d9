# Cross-validation on real seroconverters: the MACS CD4 counts of
# catdata::aids (369 men with estimated seroconversion times; no viral loads).
# A CD4-only model and the prior are fitted on k - 1 folds; each held-out
# man's time since seroconversion at a visit drawn at random is estimated from
# his counts within two years of it, beside the prior alone.
#
# Usage: Rscript tools/validate-real.R LIB [FOLDS] [SEED] [CORES]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
folds <- if (length(args) >= 2) as.integer(args[2]) else 5L
seed <- if (length(args) >= 3) as.integer(args[3]) else 20240621L
cores <- if (length(args) >= 4) as.integer(args[4]) else 1L
library(tarnwick)
if (!requireNamespace("catdata", quietly = TRUE)) stop("validate-real needs catdata (make setup)")

aids <- get(utils::data("aids", package = "catdata", envir = environment()))
# counts after seroconversion; `age` is the age at seroconversion less 30; the
# calendar time is not given: all are taken at 1985 (MACS enrolled 1984-85),
# so the calendar terms are fixed at 0
after <- aids[aids$time > 0, ]
set.seed(seed)
# each man's "diagnosis" at one of his visits, drawn at random: his counts from
# it on are kept, so the time to his first kept count is the one estimated
visits <- split(seq_len(nrow(after)), after$person)
kept <- unlist(lapply(visits, function(r) {
  r <- r[order(after$time[r])]
  r[seq(sample.int(length(r), 1), length(r))]
}), use.names = FALSE)
a <- after[kept, ]
measurements <- data.frame(id = a$person, marker = "CD4", value = sqrt(a$cd4), time = a$time,
                           age = 30 + a$age + a$time, calendar = -15 + a$time)
# no covariates: the cohort is of men of one region and route
persons <- data.frame(id = unique(a$person))
cat(sprintf("catdata::aids: %d men, %d CD4 counts after seroconversion (%d kept from the drawn visits on)\n",
            length(visits), nrow(after), nrow(a)))

seconds <- system.time(
  cv <- suppressMessages(crossValidate(measurements, persons, k = folds, window = 2,
                                       covariates = character(), markers = "CD4",
                                       priorTerms = c("(Intercept)", "Age"), cores = cores))
)[["elapsed"]]
cat(sprintf("seed %d, %d folds, %d cores, %.0f s\n", seed, folds, cores, seconds))
print(cv)
