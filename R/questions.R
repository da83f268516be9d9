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

# The range of the shift whose probability is asked for a person, from
# withinLower/withinUpper or from the arrival date (infection before arrival
# is a shift above the years from arrival to diagnosis); NULL when none.
personQuestion <- function(covRow, id) {
  none <- list(within = NULL, problems = problemTable())
  if ("arrival" %in% names(covRow)) {
    if (is.na(covRow$arrival)) return(none)
    if (is.na(covRow$diagnosis)) {
      return(list(problems = problemTable(id, NA, "diagnosis", NA, paste0(
        "column \"diagnosis\" is NA, so the arrival date ", format(covRow$arrival),
        " gives no shift"))))
    }
    if (covRow$arrival > covRow$diagnosis) {
      return(list(problems = problemTable(id, NA, "arrival", format(covRow$arrival), paste0(
        "arrival on ", format(covRow$arrival), " is after the diagnosis on ",
        format(covRow$diagnosis), ": infection before arrival is then certain; leave ",
        "\"arrival\" NA for a person diagnosed before arriving"))))
    }
    if (isTRUE(covRow$arrival < covRow$birth)) {
      return(list(problems = problemTable(id, NA, "arrival", format(covRow$arrival), paste0(
        "arrival on ", format(covRow$arrival), " is before the birth on ",
        format(covRow$birth)))))
    }
    return(list(within = c(yearsBetween(covRow$arrival, covRow$diagnosis), Inf),
                problems = problemTable()))
  }
  if (!"withinLower" %in% names(covRow)) return(none)
  ab <- c(covRow$withinLower, covRow$withinUpper)
  if (all(is.na(ab))) return(none)
  if (anyNA(ab) || ab[1] > ab[2]) {
    return(list(problems = problemTable(id, NA, "withinLower", paste(ab, collapse = " to "), paste0(
      "columns \"withinLower\" and \"withinUpper\" give ", ab[1], " and ", ab[2], "; they must ",
      "be a <= b (Inf for an open end), or both NA for no question"))))
  }
  list(within = as.numeric(ab), problems = problemTable())
}

# The columns about the persons, checked before any person runs: the model's
# covariates when the persons carry them, trueShift, and the dates.
personColumns <- function(persons) {
  # a person that is not a list fails in its own row, not here
  field <- function(p, name) if (is.list(p)) p[[name]]
  has <- function(name) any(vapply(persons, function(p) !is.null(field(p, name)), NA))
  out <- data.frame(row.names = seq_along(persons))
  if (has("covariates")) {
    for (v in covariateNames) {
      out[[v]] <- vapply(persons, function(p) {
        x <- field(p, "covariates")[[v]]
        if (is.null(x)) NA_character_ else as.character(x)
      }, "", USE.NAMES = FALSE)
    }
  }
  if (has("trueShift")) {
    out$trueShift <- vapply(persons, function(p) {
      x <- field(p, "trueShift")
      if (is.null(x)) NA_real_ else as.numeric(x)
    }, 0, USE.NAMES = FALSE)
  }
  if (has("extrapolated")) {
    out$extrapolated <- vapply(persons, function(p) isTRUE(field(p, "extrapolated")), NA,
                               USE.NAMES = FALSE)
  }
  for (d in c("diagnosis", "arrival")) {
    if (!has(d)) next
    dates <- lapply(persons, function(p) {
      x <- field(p, d)
      if (is.null(x)) as.Date(NA) else x
    })
    bad <- which(!vapply(dates, function(x) inherits(x, "Date") && length(x) == 1, NA))
    if (length(bad)) {
      inputError("person ", personLabel(persons, bad[1]), ": `", d, "` is not one Date")
    }
    out[[d]] <- do.call(c, unname(dates))
  }
  out
}

personLabel <- function(persons, i) if (is.null(names(persons))) i else names(persons)[i]

# The cohort's table: the id and the person columns, the summaries, the
# credible level and the range asked of each person, and with diagnosis
# dates the infection date (diagnosis minus the median shift) with the
# bounds of its credible interval.
cohortTable <- function(persons, front, summaries, args) {
  level <- if (is.null(args$level)) eval(formals(summarisePosterior)$level) else args$level
  withinRange <- lapply(persons, function(p) {
    if ("within" %in% names(args)) args$within else if (is.list(p)) p$within
  })
  rangeEnd <- function(k) vapply(withinRange, function(w) {
    if (is.numeric(w) && length(w) == 2) as.numeric(w[[k]]) else NA_real_
  }, 0, USE.NAMES = FALSE)
  status <- names(summaries) == "status"
  out <- cbind(summaries["id"], front, summaries[!status & names(summaries) != "id"],
               level = rep(level, nrow(summaries)), withinLower = rangeEnd(1),
               withinUpper = rangeEnd(2))
  if (!is.null(front$diagnosis)) {
    back <- function(w) front$diagnosis - round(w * yearDays)
    out$infectionDate <- back(summaries$median)
    out$infectionLower <- back(summaries$ciUpper)
    out$infectionUpper <- back(summaries$ciLower)
  }
  out$status <- summaries$status
  rownames(out) <- NULL
  out
}
