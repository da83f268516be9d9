# The data a fitted model describes: the ranges of age, calendar time and time
# since infection of its seroconverters, and the persons built outside them.

# Ranges of a seroconverter table's measurements.
dataRanges <- function(meas) {
  lapply(c(age = "age", calendar = "calendar", time = "time"), function(column) {
    range(meas[[column]])
  })
}

# Which persons (of `ids`) have a measurement outside the model's ranges: an
# age or calendar time outside those of the seroconverters, or a time since
# diagnosis beyond their longest time since infection (a lower bound of the
# person's time since infection).
extrapolatedPersons <- function(meas, ids, ranges) {
  owner <- factor(as.character(meas$id), levels = ids)
  low <- function(column) tapply(meas[[column]], owner, min) < ranges[[column]][1]
  high <- function(column) tapply(meas[[column]], owner, max) > ranges[[column]][2]
  out <- low("age") | high("age") | low("calendar") | high("calendar") | high("time")
  stats::setNames(as.vector(out %in% TRUE), ids)
}

extrapolationWarning <- function(n, total, ranges) {
  r <- function(column) paste(shown(signif(ranges[[column]], 4)), collapse = " to ")
  warning(classedCondition("warning", sprintf(paste0(
    "%s of %d %s outside the data the model was fitted on (ages %s, calendar times %s years ",
    "since 2000, times since infection up to %s years): their estimates extrapolate; they are ",
    "marked in column `extrapolated` of runCohort()"), plural(n, "person"), total,
    if (n == 1) "lies" else "lie", r("age"),
    r("calendar"), shown(signif(ranges$time[2], 4))), "tarnwick_extrapolation_warning"))
}
