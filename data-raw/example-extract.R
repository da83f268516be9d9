# Builds `exampleExtract`, the small surveillance extract shipped in
# data/exampleExtract.rda, as an analyst receives one: dates, CD4 counts in
# cells/uL and viral loads in copies/mL as text, with the faults such
# extracts have.
#
# Needs tarnwick installed (the persons are drawn from exampleModel()):
#
#   Rscript data-raw/example-extract.R [ROOT]      (or make data)
#
# writes ROOT/data/exampleExtract.rda; ROOT defaults to the source tree the
# script sits in, whatever the working directory.
#
# The extract: eight persons drawn with simulateCohort() (those whose values
# are all counts a laboratory reports), their times turned into dates
# (diagnosis from the calendar time at diagnosis, birth from the age at
# diagnosis, measurements from the time since diagnosis, all rounded to
# days), CD4 values squared into cells/uL and viral loads raised to copies/mL
# (two significant digits). Then, as in a real extract:
#   - P01 to P06 migrated, with an arrival date 0.5 to 6 years before their
#     diagnosis; P07 and P08 have none;
#   - P02 started treatment before its last measurements;
#   - the last viral load of P04 is below the detection limit, "<50";
#   - one row of P03 appears twice;
#   - P06 has two different CD4 counts on one date (the bad person).

args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
root <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(root)) {
  if (length(script) != 1L) stop("give the source tree: Rscript example-extract.R ROOT")
  root <- dirname(dirname(normalizePath(script)))
}
out <- file.path(root, "data", "exampleExtract.rda")
library(tarnwick)

set.seed(20240917)
sim <- simulateCohort(exampleModel(), 30, age = c(24, 55), calendar = c(8, 18), visits = 6L)
meas <- sim$measurements
plausible <- tapply(seq_len(nrow(meas)), meas$id, function(i) {
  v <- meas$value[i]
  cd4 <- meas$marker[i] == "CD4"
  all(v[cd4] >= 3 & v[cd4] <= 40) && all(v[!cd4] >= 2 & v[!cd4] <= 7) && length(i) >= 4
})
keep <- as.integer(names(plausible)[plausible])[1:8]
ids <- sprintf("P%02d", seq_along(keep))

origin <- as.Date("2000-01-01")
days <- function(years) round(years * 365.25)
first <- meas[match(keep, meas$id), ]
diagnosis <- origin + days(first$calendar - first$time)
persons <- data.frame(
  id = ids,
  gender = sim$persons$gender[keep], region = sim$persons$region[keep],
  trans = sim$persons$trans[keep],
  birth = diagnosis - days(first$age - first$time),
  diagnosis = diagnosis,
  arrival = diagnosis - days(c(stats::runif(6, 0.5, 6), NA, NA)),
  treatment = as.Date(NA),
  stringsAsFactors = FALSE)

rows <- meas[meas$id %in% keep, ]
at <- match(rows$id, keep)
counts <- ifelse(rows$marker == "CD4", format(round(rows$value^2), trim = TRUE),
                 format(signif(10^rows$value, 2), scientific = FALSE, trim = TRUE))
extract <- data.frame(id = ids[at], marker = rows$marker,
                      date = diagnosis[at] + days(rows$time), value = counts,
                      stringsAsFactors = FALSE)
extract <- extract[order(extract$id, extract$date, extract$marker), ]

p02 <- extract$date[extract$id == "P02"]
persons$treatment[2] <- sort(unique(p02))[3] + 1
p04 <- which(extract$id == "P04" & extract$marker == "VL")
extract$value[p04[length(p04)]] <- "<50"
twice <- which(extract$id == "P03")[2]
p06 <- which(extract$id == "P06" & extract$marker == "CD4")[2]
conflict <- extract[p06, ]
conflict$value <- format(round(as.numeric(conflict$value) * 1.3), trim = TRUE)
extract <- rbind(extract, extract[twice, ], conflict)
extract <- extract[order(extract$id, extract$date, extract$marker), ]
rownames(extract) <- NULL

exampleExtract <- list(measurements = extract, persons = persons)
save(exampleExtract, file = out, compress = "xz", version = 2)
message("wrote ", out)
