# Dates of a person: the diagnosis, and shifts w as dates before it, in
# years of 365.25 days as the cohort tables count them.

# The person's `diagnosis` Date, else the calendar time at diagnosis in its
# records (the model's scale: years since 2000-01-01); NULL when neither.
diagnosisDate <- function(person) {
  d <- person$diagnosis
  if (inherits(d, "Date") && length(d) == 1L && !is.na(d)) return(d)
  for (r in person[c("cd4Data", "vlData")]) {
    if (is.list(r) && is.numeric(r$Calendar) && length(r$Calendar) && is.finite(r$Calendar[1])) {
      return(calendarOrigin + r$Calendar[1] * yearDays)
    }
  }
  NULL
}

checkedDiagnosis <- function(diagnosis) {
  if (!is.null(diagnosis) &&
      !(inherits(diagnosis, "Date") && length(diagnosis) == 1L && !is.na(diagnosis))) {
    inputError("`diagnosis` must be NULL or a Date")
  }
  diagnosis
}

# The shift w that puts the infection at `date`, and back.
shiftAt <- function(date, diagnosis) as.numeric(diagnosis - date) / yearDays
dateAt <- function(w, diagnosis) diagnosis - w * yearDays

# The first day of calendar year y with a fraction (2014.5 is early July
# 2014), for the edges of bins of calendar time.
yearToDate <- function(y) {
  whole <- floor(y)
  yearStart <- as.Date(sprintf("%04d-01-01", as.integer(whole)))
  yearStart + (y - whole) * as.numeric(as.Date(sprintf("%04d-01-01", as.integer(whole) + 1L)) - yearStart)
}

dateToYear <- function(d) {
  year <- as.POSIXlt(d)$year + 1900
  year + as.numeric(d - yearToDate(year)) / as.numeric(yearToDate(year + 1) - yearToDate(year))
}
