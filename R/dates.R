# Calendar years with a fraction (2014.5 is early July 2014) to and from
# dates, and a person's date of diagnosis.

# The first day of each year, and the number of days of each year.
yearStart <- function(year) as.Date(sprintf("%04d-01-01", as.integer(year)))
yearLength <- function(year) as.numeric(yearStart(year + 1) - yearStart(year))

yearToDate <- function(y) {
  whole <- floor(y)
  yearStart(whole) + (y - whole) * yearLength(whole)
}

dateToYear <- function(d) {
  year <- as.POSIXlt(d)$year + 1900
  year + as.numeric(d - yearStart(year)) / yearLength(year)
}

# The calendar year of diagnosis in the person's records: 2000 plus the
# calendar time at diagnosis (the model's scale, years since 2000); NULL when
# the records carry none.
diagnosisYear <- function(person) {
  for (d in person[c("cd4Data", "vlData")]) {
    if (is.list(d) && is.numeric(d$Calendar) && length(d$Calendar) && is.finite(d$Calendar[1])) {
      return(2000 + d$Calendar[1])
    }
  }
  NULL
}

# A diagnosis given as a Date or a calendar year, as a calendar year; NULL stays NULL.
checkedDiagnosis <- function(diagnosis) {
  if (is.null(diagnosis)) return(NULL)
  if (inherits(diagnosis, "Date") && length(diagnosis) == 1L && !is.na(diagnosis)) {
    return(dateToYear(diagnosis))
  }
  if (!isNumber(diagnosis) || !is.finite(diagnosis)) {
    inputError("`diagnosis` must be NULL, a Date or a calendar year such as 2014.5")
  }
  as.numeric(diagnosis)
}
