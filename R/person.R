# From one person's long table of measurements to the fourteen model inputs
# in the routines' order, and the same for a cohort keyed by an id column.

#' Build one person, or a cohort of persons, from measurements and covariates
#'
#' `buildPerson()` turns one person's measurements into the list that
#' [PostW()], the integrals, the summaries, the cohort runs and the plots
#' take: the fourteen model inputs `y`, `priorDesign`, `priorOffset`,
#' `priorCoef`, `priorShape`, `beta`, `reCov`, `cd4Spec`, `cd4Data`, `vlSpec`,
#' `vlData`, `reSpec`, `reData`, `residCov`, then `interval`, `censored` (one
#' flag per viral load, when any is censored) and `trueShift` or `id` when
#' known. `buildCohort()` does so for every person of a cohort. A person's
#' censored viral loads enter the likelihood as the probability of lying
#' below their limits (see [summarisePosterior()]).
#'
#' The measurements are one row per measurement, with columns `marker`
#' (`"VL"` or `"CD4"`), `value` on the model's scale (log10 copies/mL for
#' viral load, the square root of cells/uL for CD4), `time` (years since
#' diagnosis, not negative), `age` (years) and `calendar` (years since 2000)
#' at the measurement, and optionally `censored` (logical; see below).
#' [prepareMeasurements()] makes such a table from dates and raw units. A
#' person may have measurements of one marker only; a person without any is
#' a problem (`"no measurements"`): the posterior would be the prior alone.
#' With a model of one marker, a measurement of the other is a problem.
#' Within each marker the rows are put in time order; the stacked outcome `y`
#' holds the viral loads first, and `beta` the CD4 coefficients first.
#'
#' Checks: every fault is found, not only the first, and reported with the
#' person, the row (the row name in `measurements`) and the value. Besides
#' malformed or missing entries, a value outside `ranges` (by default 0 to 8
#' for a log10 viral load, 0 to 60 for a square-root CD4) is not a
#' measurement on the model's scale and is reported with the unit mistake it
#' suggests (cells/uL, copies/mL, a natural log), as are a calendar time
#' above 200 (a calendar year instead of years since 2000), an age outside 0
#' to 120 and ages or calendar times rounded to whole years. CD4 values that
#' are all at most `log10(5000)` (square-root counts below 14 cells/uL
#' throughout, but what log10 counts look like) give a warning of class
#' `"tarnwick_scale_warning"`. Exact duplicate rows (equal in every column the
#' model reads) are dropped with one warning of class
#' `"tarnwick_duplicate_warning"` that counts them; two different values of
#' one marker at one time are a problem. In a `censored` column (`TRUE` or
#' `FALSE`), `TRUE` marks a viral load below its detection limit, whose
#' `value` is then the limit on the model's scale (such as `log10(50)`); a
#' censored CD4 value is a problem. With `ranges`, a CD4 value of exactly 0
#' (most often a missing-value code) is a problem, and so are a CD4 and a
#' viral load of one time that fit the model's scale only once exchanged (the
#' markers look swapped). Text in a numeric column (such as `"<50"` read by
#' [utils::read.csv()]) stops with the rows that hold it, whatever
#' `onError`; [prepareMeasurements()] reads such values. The input tables are
#' never modified.
#'
#' The data frames `cd4Data` and `vlData` carry `DTime` (the column `time`),
#' `Age` and `Calendar`, the age and calendar time at diagnosis (`age - time`
#' and `calendar - time`, which must agree across rows within 0.01 years), so
#' that the library's `Age - w` and `Calendar - w` are the values at
#' infection. `reData` carries `DTime`, `Consc` (1 on CD4 rows) and `Consr`
#' (1 on viral-load rows), viral-load rows first. Templates follow
#' [modelLayout()]: intercept and covariate dummies hold their values, the
#' time columns hold `NA` until the library rewrites them for each shift.
#' The prior row holds, for each term of `priorCoef`, 1, the age or
#' calendar time at diagnosis, or a dummy.
#'
#' The interval of the shift: its lower end is `lower`; its upper end is the
#' smaller of `upper` and the time back to the age
#' `infectionAge`, so that no shift puts the infection before that age: a
#' person diagnosed at 22 gets at most 12 years with the default 10. The
#' default is deliberately young: sexual and injecting transmission, which
#' such models describe, is implausible before it, and a younger cap would
#' cut off real, if rare, infections in early adolescence; a posterior that
#' the cap cuts off is flagged by [summarisePosterior()] as piled against
#' `upper`. A covariate row that gives `lower` or `upper` (not `NA`) keeps
#' them as given.
#'
#' A cohort's person table may also carry, per person, the question whose
#' probability [runCohort()] reports: `withinLower` and `withinUpper` (a range
#' of the shift, `Inf` for an open end, both `NA` for none), or the date
#' `arrival` (a `Date`, `NA` for none, with the `Date` column `diagnosis`),
#' turned into the shifts at which infection precedes arrival, `c(a, Inf)`
#' with `a` the years from arrival to diagnosis. The person then holds this
#' range as `within`, which [summarisePosterior()] and [runCohort()] use, and
#' `covariates` (the model's covariates), `trueShift`, `diagnosis` and
#' `arrival` when the table has them; [runCohort()] dates the infection from
#' `diagnosis`. An arrival after the diagnosis, or before a `birth` the table
#' holds, is a problem.
#'
#' A model fitted by [fitModel()] holds the ranges of age, calendar time and
#' time since infection of its seroconverters (`ranges`). A person with an
#' age or calendar time at a measurement outside them, or a time since
#' diagnosis beyond their longest time since infection, lies outside the data
#' the model describes: `buildCohort()` counts such persons in one warning of
#' class `"tarnwick_extrapolation_warning"`, and each built person holds
#' `extrapolated` (`TRUE` or `FALSE`), a column of [runCohort()]'s result. A
#' model without `ranges` (such as [exampleModel()]) gives neither.
#'
#' The measurements that [prepareMeasurements()] returns carry its table of
#' problems: the persons it left out are not built, and their problems lead
#' the table of the result (and of the error, when the builder finds new
#' ones).
#'
#' @param measurements a data frame of measurements (see Details); for
#'   `buildCohort()` with an `id` column as well.
#' @param persons the table of persons: for `buildPerson()` a list or one-row
#'   data frame with the model's covariates (such as `gender`, `region` and
#'   `trans` of [exampleModel()]); for `buildCohort()` a data
#'   frame with one
#'   row per person, an `id` column, and optionally `lower`, `upper` (the
#'   person's interval), `trueShift`, `withinLower` and `withinUpper` or
#'   `arrival`, and `diagnosis` (see Details).
#' @param model a `"tarnwick_model"` object.
#' @param lower,upper the range of the shift `w`, `0 <= lower < upper`; the
#'   upper end is capped for each person by `infectionAge`. The built person
#'   stores it as `interval = c(lower = , upper = )`.
#' @param id a label of the person, stored as `id` and named in error messages.
#' @param infectionAge the youngest age at which infection is taken as
#'   possible, in years; 0 leaves `upper` uncapped.
#' @param ranges the range of values a measurement can have on the model's
#'   scale, a list of two numbers for each of `VL` and `CD4`; `NULL` skips
#'   this check (for values drawn by [simulateCohort()] from the model's
#'   normal distributions, which leave these ranges now and then).
#' @param onError `"stop"`: any problem stops `buildCohort()`; `"drop"`: the
#'   persons without problems are built, the others left out with a warning
#'   of class `"tarnwick_problems_warning"` that counts the problems.
#' @return `buildPerson()` returns a built person, a list of class
#'   `"tarnwick_person"` (see [tarnwick_person]); `buildCohort()` a
#'   `"tarnwick_person_list"` of them named by id, in the order of the rows
#'   of `persons`, with the table of problems (possibly empty) as attribute
#'   `"problems"`. Faulty input stops
#'   with an error of class `"tarnwick_input_error"`; when it is a fault of
#'   the rows or text in a numeric column (not a fault of the arguments or a
#'   missing column), the error is also of class `"tarnwick_problems_error"`,
#'   lists every problem (the first ten in its message), and carries them as
#'   its element `problems`: a data frame with columns `person`, `row` (the
#'   row name in the input table), `column`, `value` and `problem`.
#' @examples
#' m <- exampleModel()
#' meas <- data.frame(marker = c("VL", "CD4", "CD4"), value = c(4.2, 21, 20.4),
#'                    time = c(0, 0, 0.5), age = c(30, 30, 30.5),
#'                    calendar = c(15, 15, 15.5))
#' p <- buildPerson(meas, list(gender = "male", region = "west", trans = "sexual"), m)
#' do.call(PostW, c(list(1), p[1:14]))
#'
#' # every problem at once
#' bad <- transform(meas, value = c(42000, 21, 20.4), calendar = calendar + 2000)
#' e <- tryCatch(buildPerson(bad, list(gender = "male", region = "west", trans = "sexual"), m),
#'               tarnwick_problems_error = identity)
#' e$problems
#' @export
buildPerson <- function(measurements, persons, model, lower = 0, upper = 15, id = NULL,
                        infectionAge = 10, ranges = list(VL = c(0, 8), CD4 = c(0, 60))) {
  model <- validateModel(model)
  interval <- checkInterval(lower, upper)
  settings <- builderSettings(infectionAge, ranges)
  checked <- checkPerson(measurements, persons, model, interval, id, settings)
  stopOnProblems(checked$problems)
  warnDuplicates(checked$duplicates, NULL)
  scaleCheck(checked$meas)
  built <- personInputs(checked, model, modelLayout(model))
  if (!is.null(id)) built$id <- id
  built
}

#' @rdname buildPerson
#' @export
buildCohort <- function(measurements, persons, model, lower = 0, upper = 15, onError = "stop",
                        infectionAge = 10, ranges = list(VL = c(0, 8), CD4 = c(0, 60))) {
  dataRange <- model$ranges
  model <- validateModel(model)
  layout <- modelLayout(model)
  interval <- checkInterval(lower, upper)
  onError <- checkOnError(onError)
  settings <- builderSettings(infectionAge, ranges)
  checkCohortTables(measurements, persons, names(model$levels))
  # persons prepareMeasurements() left out: their problems carried, not found again
  earlier <- attr(measurements, "problems")
  if (!is.data.frame(earlier)) earlier <- problemTable()
  persons <- persons[!as.character(persons$id) %in% earlier$person, , drop = FALSE]
  ids <- persons$id
  key <- as.character(ids)
  twice <- unique(key[duplicated(key)])
  found <- idProblems(measurements, persons)
  n <- nrow(persons)
  once <- !key %in% twice
  # every check over the whole table at once, then each person's problems in turn
  at <- match(as.character(measurements$id), key)
  mine <- !is.na(at) & once[at]
  checked <- checkRows(measurements[mine, , drop = FALSE], key[at[mine]], at[mine],
                       settings$ranges)
  empty <- once & !seq_len(n) %in% at[mine]
  ageDx <- checked$ageDx[seq_len(n)]
  column <- function(name) if (name %in% names(persons)) persons[[name]] else rep(NA_real_, n)
  iv <- personIntervals(interval, column("lower"), column("upper"), ageDx,
                        settings$infectionAge, key, once)
  question <- personQuestions(persons, key, once)
  personal <- bindProblems(c(
    list(checked$problems, problemTable(key[empty], problem = rep("no measurements", sum(empty)))),
    lapply(names(model$levels), function(v) {
      levelProblems(as.character(persons[[v]])[once], v, model, key[once])
    }),
    list(markerProblems(checked$meas, model, key[checked$person]), iv$problems,
         question$problems)))
  personal <- personal[order(match(personal$person, key)), , drop = FALSE]
  rownames(personal) <- NULL
  problems <- bindProblems(c(found, list(personal)))
  if (onError == "stop" && nrow(problems)) stopOnProblems(bindProblems(list(earlier, problems)))
  good <- once & !key %in% personal$person
  twin <- good[checked$duplicatePerson]
  o <- order(checked$duplicatePerson[twin])
  warnDuplicates(checked$duplicates[twin][o], checked$duplicateIds[twin][o])
  built <- assemblePersons(checked, which(good), persons, ids, model, layout, iv, question$within)
  if (any(good)) names(built) <- key[good]
  kept <- measurements[as.character(measurements$id) %in% names(built), , drop = FALSE]
  scaleCheck(kept)
  if (!is.null(dataRange) && length(built)) {
    outside <- extrapolatedPersons(kept, names(built), dataRange)
    for (k in names(built)) built[[k]]$extrapolated <- outside[[k]]
    if (any(outside)) extrapolationWarning(sum(outside), length(built), dataRange)
  }
  lost <- sum(as.character(measurements$id) %in% problems$person)
  built <- structure(built, class = "tarnwick_person_list")
  built <- dropWithProblems(built, problems, sprintf(
    "%s (%s)", plural(personCount(problems), "person"), plural(lost, "measurement row")))
  attr(built, "problems") <- bindProblems(list(earlier, problems))
  built
}

# The built persons at positions `which` of the person table, from the checked
# rows split once by person: no data frame per person.
assemblePersons <- function(checked, which, persons, ids, model, layout, iv, within) {
  meas <- checked$meas
  rows <- split(seq_len(nrow(meas)), factor(checked$person, levels = which))
  marker <- meas$marker
  value <- meas$value
  times <- meas$time
  censored <- meas$censored
  dummies <- dummyMatrix(persons, model$levels)
  covariates <- lapply(persons[names(model$levels)], as.character)
  extras <- as.list(persons[intersect(c("trueShift", "diagnosis", "arrival"), names(persons))])
  shared <- sharedInputs(model, layout)
  # the keys of the parts persons share: the numbers of rows by marker and the
  # combination of dummies
  parts <- c("cd4", "vl", "consc", "consr", "re", "resid")
  cache <- lapply(stats::setNames(nm = parts), function(p) {
    new.env(hash = TRUE, parent = emptyenv())
  })
  mine <- dummies[which, , drop = FALSE]
  combination <- if (ncol(mine)) do.call(paste, unname(as.data.frame(mine))) else
    rep("", length(which))
  combination <- match(combination, unique(combination))
  nV <- tabulate(match(checked$person[marker == "VL"], which), length(which))
  nC <- lengths(rows) - nV
  counts <- paste(nV, nC)
  cd4Keys <- paste(combination, nC)
  vlKeys <- paste(combination, nV)
  # the prior rows of all persons at once, as priorCovariates() makes each
  priorRows <- cbind(`(Intercept)` = rep(1, length(which)), Age = checked$ageDx[which],
                     Calendar = checked$calendarDx[which],
                     dummies[which, , drop = FALSE])[, names(model$priorCoef), drop = FALSE]
  lapply(seq_along(which), function(k) {
    i <- which[[k]]
    r <- rows[[k]]
    one <- list(meas = list(marker = marker[r], value = value[r], time = times[r],
                            censored = censored[r]),
                dummies = dummies[i, ], ageDx = checked$ageDx[[i]],
                calendarDx = checked$calendarDx[[i]],
                priorDesign = shaped(priorRows[k, ], 1L, ncol(priorRows)),
                keys = list(counts = counts[[k]], cd4 = cd4Keys[[k]], vl = vlKeys[[k]]),
                interval = c(lower = iv$lower[[i]], upper = iv$upper[[i]]))
    more <- c(list(id = ids[i], covariates = lapply(covariates, `[`, i)),
              lapply(extras, `[`, i), list(within = within[[i]]))
    personInputs(one, model, layout, shared, more[lengths(more) > 0], cache)
  })
}

builderSettings <- function(infectionAge, ranges) {
  infectionAge <- checkNumber(infectionAge, "infectionAge", function(v) v >= 0,
                              "a non-negative number")
  if (!is.null(ranges)) {
    ok <- is.list(ranges) && all(markers %in% names(ranges)) &&
      all(vapply(ranges[markers], function(r) is.numeric(r) && length(r) == 2 &&
                   !anyNA(r) && r[1] < r[2], NA))
    if (!ok) {
      inputError("`ranges` must be NULL or a list of two increasing numbers for each of ",
                 "\"VL\" and \"CD4\"")
    }
  }
  list(infectionAge = infectionAge, ranges = ranges)
}

warnDuplicates <- function(rows, ids) {
  n <- length(rows)
  if (n == 0) return(invisible())
  where <- paste0("row ", rows, if (length(ids)) paste0(" (person ", ids, ")"))
  duplicateWarning(paste0(
    plural(n, "exact duplicate measurement row"), " dropped: ",
    paste(utils::head(where, 10), collapse = ", "), if (n > 10) ", ..."))
}

# A person's checked measurements, dummies and interval, with every problem
# found.
checkPerson <- function(measurements, persons, model, interval, id, settings) {
  checked <- checkMeasurements(measurements, id, settings$ranges)
  ageDx <- if (is.null(checked$ageDx)) NA_real_ else checked$ageDx
  iv <- personIntervals(interval, NA_real_, NA_real_, ageDx, settings$infectionAge, id)
  problems <- bindProblems(list(checked$problems, covariateProblems(persons, model, id),
                                if (!is.null(checked$meas)) markerProblems(checked$meas, model, id),
                                iv$problems))
  if (nrow(problems) == 0) {
    checked$dummies <- dummyValues(persons, model)
    checked$interval <- c(lower = iv$lower, upper = iv$upper)
  }
  checked$problems <- problems
  checked
}

# Each person's range of the shift: `lower` and `upper` from the person table
# where given (not NA), else `interval`; the upper end of one not given capped
# so that infection comes at `infectionAge` or later. Persons not `asked` get
# no problems.
personIntervals <- function(interval, lower, upper, ageDx, infectionAge, ids, asked = TRUE) {
  n <- length(lower)
  asked <- rep_len(asked, n)
  givenLower <- !is.na(lower)
  givenUpper <- !is.na(upper)
  lo <- ifelse(givenLower, lower, interval[["lower"]])
  hi <- ifelse(givenUpper, upper, interval[["upper"]])
  valid <- is.finite(lo) & is.finite(hi) & lo >= 0 & lo < hi
  wrong <- asked & !valid
  both <- (givenLower & givenUpper)[wrong]
  columns <- ifelse(both, "columns \"lower\" and \"upper\"",
                    sprintf("column \"%s\"", ifelse(givenLower[wrong], "lower", "upper")))
  text <- ifelse((givenLower | givenUpper)[wrong], sprintf(
    "%s of `persons` %s the interval %s to %s; it must have 0 <= lower < upper", columns,
    ifelse(both, "give", "gives"), shown(lo[wrong]), shown(hi[wrong])),
    "`interval` must be c(lower = , upper = ) with 0 <= lower < upper")
  latest <- ageDx - infectionAge
  capped <- valid & !givenUpper & is.finite(ageDx)
  young <- asked & capped & latest <= lo
  hi[capped] <- pmin(hi[capped], latest[capped])
  list(lower = lo, upper = hi, problems = bindProblems(list(
    problemTable(ids[wrong], column = "interval", problem = text),
    problemTable(ids[young], column = "age", value = shown(ageDx[young]), problem = sprintf(
      "diagnosed at age %s: infection at %s or later (`infectionAge`) leaves no shift above %s",
      shown(signif(ageDx[young], 4)), shown(infectionAge), shown(lo[young]))))))
}
