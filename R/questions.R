# The question asked of each person (the probability of a range of shifts,
# from the person table), and the columns of a cohort's result that
# describe the persons: covariates, the truth when known, the range asked and
# the infection date counted back from the diagnosis date.

# The person table asks one question per person at most.
checkQuestionColumns <- function(columns) {
  if ("arrival" %in% columns) {
    if (any(c("withinLower", "withinUpper") %in% columns)) {
      inputError("`persons` give both \"arrival\" and \"withinLower\"/\"withinUpper\"; ",
                 "keep one question per person")
    }
    if (!"diagnosis" %in% columns) {
      inputError("`persons` have column \"arrival\" but no \"diagnosis\" (a Date): the ",
                 "shift at arrival is the time from arrival to diagnosis")
    }
  }
  if (xor("withinLower" %in% columns, "withinUpper" %in% columns)) {
    inputError("`persons` must have both \"withinLower\" and \"withinUpper\", or neither")
  }
}

# The range of the shift whose probability is asked of each person, from
# withinLower/withinUpper or from the arrival date (infection before arrival
# is a shift above the years from arrival to diagnosis), NULL for none; and
# the problems of the persons `asked`.
personQuestions <- function(persons, ids, asked = TRUE) {
  n <- nrow(persons)
  asked <- rep_len(asked, n)
  shifts <- vector("list", n)
  none <- list(within = shifts, problems = problemTable())
  if ("arrival" %in% names(persons)) {
    arrival <- persons$arrival
    diagnosis <- persons$diagnosis
    given <- asked & !is.na(arrival)
    noDiagnosis <- given & is.na(diagnosis)
    late <- given & !noDiagnosis & arrival > diagnosis
    early <- given & !noDiagnosis & !late &
      (if (is.null(persons$birth)) FALSE else arrival < persons$birth) %in% TRUE
    fine <- given & !noDiagnosis & !late & !early
    shifts[fine] <- lapply(yearsBetween(arrival[fine], diagnosis[fine]), function(a) c(a, Inf))
    when <- format(arrival)
    return(list(within = shifts, problems = bindProblems(list(
      problemTable(ids[noDiagnosis], NA, "diagnosis", NA, sprintf(
        "column \"diagnosis\" is NA, so the arrival date %s gives no shift", when[noDiagnosis])),
      problemTable(ids[late], NA, "arrival", when[late], sprintf(paste0(
        "arrival on %s is after the diagnosis on %s: infection before arrival is then certain; ",
        "leave \"arrival\" NA for a person diagnosed before arriving"), when[late],
        format(diagnosis[late]))),
      problemTable(ids[early], NA, "arrival", when[early], sprintf(
        "arrival on %s is before the birth on %s", when[early], format(persons$birth[early])))))))
  }
  if (!"withinLower" %in% names(persons)) return(none)
  a <- persons$withinLower
  b <- persons$withinUpper
  given <- asked & !(is.na(a) & is.na(b))
  bad <- given & (is.na(a) | is.na(b) | !(a <= b) %in% TRUE)
  fine <- given & !bad
  shifts[fine] <- Map(function(x, y) as.numeric(c(x, y)), a[fine], b[fine])
  list(within = shifts, problems = problemTable(
    ids[bad], NA, "withinLower", paste(a[bad], b[bad], sep = " to "), sprintf(paste0(
      "columns \"withinLower\" and \"withinUpper\" give %s and %s; they must be a <= b ",
      "(Inf for an open end), or both NA for no question"), paste(a[bad]), paste(b[bad]))))
}

# Reads one field of every person: NULL for a person that is not a list
# (which fails in its own row, not here). Persons have no `[[` method of
# their own, so .subset2() reads the field without looking for one.
personField <- function(persons) {
  if (all(vapply(persons, is.list, NA, USE.NAMES = FALSE))) {
    function(name) lapply(persons, .subset2, name)
  } else {
    function(name) lapply(persons, function(p) if (is.list(p)) p[[name]])
  }
}

# The persons' dates as columns, checked before any person runs: each person
# gives one Date or none.
personDates <- function(persons) {
  field <- personField(persons)
  out <- list()
  for (d in c("diagnosis", "arrival")) {
    dates <- field(d)
    none <- vapply(dates, is.null, NA, USE.NAMES = FALSE)
    if (all(none)) next
    dates[none] <- list(as.Date(NA))
    bad <- which(!vapply(dates, function(x) inherits(x, "Date") && length(x) == 1, NA))
    if (length(bad)) {
      inputError("person ", personLabel(persons, bad[1]), ": `", d, "` is not one Date")
    }
    # as c() of the dates would give, without its method's call per date
    out[[d]] <- structure(unlist(lapply(unname(dates), unclass)), class = "Date")
  }
  out
}

# The columns about the persons: the model's covariates when the persons
# carry them, trueShift, whether outside the fitted data, and `dates` (the
# columns personDates() checked). Each field is taken from the persons once.
personColumns <- function(persons, dates) {
  field <- personField(persons)
  absent <- function(values) vapply(values, is.null, NA, USE.NAMES = FALSE)
  out <- data.frame(row.names = seq_along(persons))
  given <- field("covariates")
  if (!all(absent(given))) {
    covariates <- unique(unlist(lapply(given, names)))
    for (v in covariates) {
      out[[v]] <- vapply(given, function(x) {
        x <- x[[v]]
        if (is.null(x)) NA_character_ else as.character(x)
      }, "", USE.NAMES = FALSE)
    }
  }
  given <- field("trueShift")
  if (!all(absent(given))) {
    out$trueShift <- vapply(given, function(x) if (is.null(x)) NA_real_ else as.numeric(x), 0,
                            USE.NAMES = FALSE)
  }
  given <- field("extrapolated")
  if (!all(absent(given))) out$extrapolated <- vapply(given, isTRUE, NA, USE.NAMES = FALSE)
  for (d in names(dates)) out[[d]] <- dates[[d]]
  out
}

personLabel <- function(persons, i) if (is.null(names(persons))) i else names(persons)[i]

# The range asked of each person, as two columns: that of the run's
# `within` when given, else the person's own (`persons` are built persons or
# rows that carry it), NA for none.
withinEnds <- function(persons, args) {
  withinRange <- lapply(persons, function(p) {
    if ("within" %in% names(args)) args$within else if (is.list(p)) p$within
  })
  rangeEnd <- function(k) vapply(withinRange, function(w) {
    if (is.numeric(w) && length(w) == 2) as.numeric(w[[k]]) else NA_real_
  }, 0, USE.NAMES = FALSE)
  list(withinLower = rangeEnd(1), withinUpper = rangeEnd(2))
}

# The cohort's table: the id and the person columns, the summaries, the
# credible level and the range `asked` of each person (see withinEnds()), and
# with diagnosis dates the infection date (diagnosis minus the median shift)
# with the bounds of its credible interval.
cohortTable <- function(asked, front, summaries, args) {
  level <- if (is.null(args$level)) eval(formals(summarisePosterior)$level) else args$level
  status <- names(summaries) %in% c("status", "statusCode")
  out <- cbind(summaries["id"], front, summaries[!status & names(summaries) != "id"],
               level = rep(level, nrow(summaries)), withinLower = asked$withinLower,
               withinUpper = asked$withinUpper)
  if (!is.null(front$diagnosis)) {
    back <- function(w) front$diagnosis - round(w * yearDays)
    out$infectionDate <- back(summaries$median)
    out$infectionLower <- back(summaries$ciUpper)
    out$infectionUpper <- back(summaries$ciLower)
  }
  out$status <- summaries$status
  out$statusCode <- summaries$statusCode
  rownames(out) <- NULL
  out
}
