# Where a cohort run's persons come from: built persons sliced by chunk, or
# the measurement and person tables, checked once here and cut by chunk, each
# chunk's persons built in its worker.

# Persons built at a time in a worker (and by the result's methods): about
# 40 MB of built persons.
buildBatch <- 2000L

# Built persons as a source of chunks: `slice(at)` is what a worker gets for
# the persons at positions `at`, `run` what it does with it.
personSource <- function(persons) {
  list(n = length(persons), slice = function(at) persons[at], run = chunkRows)
}

# The arguments of buildCohort() a table run takes, with their defaults.
tableBuildArguments <- c("lower", "upper", "infectionAge", "ranges")

checkedBuild <- function(build) {
  if (!is.list(build) || (length(build) && (is.null(names(build)) ||
                                            !all(names(build) %in% tableBuildArguments)))) {
    inputError("`build` must be a list of arguments of buildCohort(): ",
               quoteAll(tableBuildArguments))
  }
  defaults <- lapply(formals(buildCohort)[tableBuildArguments], eval)
  full <- utils::modifyList(defaults, build, keep.null = TRUE)
  checkInterval(full$lower, full$upper)
  builderSettings(full$infectionAge, full$ranges)
  full[tableBuildArguments]
}

# The tables of a run, checked as wholes as buildCohort() checks them (the
# arguments, the columns and their types, the ids that join the tables) and
# indexed by person: the measurement rows in the order of the persons
# (`order`, `count` and `first` rows per person). Persons that
# prepareMeasurements() left out carry their problems' text in `failed`.
cohortTables <- function(measurements, persons, model, build) {
  build <- checkedBuild(build)
  checked <- validateModel(model)
  checkCohortTables(measurements, persons, names(checked$levels))
  stopOnProblems(bindProblems(idProblems(measurements, persons)))
  earlier <- attr(measurements, "problems")
  key <- as.character(persons$id)
  failed <- rep(NA_character_, length(key))
  if (is.data.frame(earlier) && nrow(earlier)) {
    texts <- vapply(split(earlier$problem, as.character(earlier$person)), paste, "",
                    collapse = "; ")
    failed <- unname(texts[key])
  }
  c(list(measurements = measurements, persons = persons, model = model, build = build,
         failed = failed), rowIndex(measurements$id, key))
}

# Where each person of `key` has its measurement rows: the rows in the order
# of the persons (`order`), and `count` and `first` of them per person.
rowIndex <- function(ids, key) {
  at <- match(as.character(ids), key)
  count <- tabulate(at, length(key))
  list(order = order(at), count = count, first = cumsum(c(1L, count))[seq_along(key)])
}

# What a worker gets for the persons at positions `at` of the person table:
# their rows of both tables (the measurement rows keep their names, which
# problems cite), and their uniform numbers for the draws.
tableSlice <- function(tables, at, uniforms = NULL) {
  rows <- tables$order[sequence(tables$count[at], tables$first[at])]
  list(measurements = tables$measurements[rows, , drop = FALSE],
       persons = tables$persons[at, , drop = FALSE], model = tables$model,
       build = tables$build, failed = tables$failed[at],
       uniforms = if (!is.null(uniforms)) uniforms[, at, drop = FALSE])
}

# The tables as a source of chunks: the persons at positions `todo` of the
# person table, each chunk built in its worker.
tableSource <- function(tables, todo, uniforms) {
  list(n = length(todo), slice = function(at) tableSlice(tables, todo[at], uniforms),
       run = tableChunkRows)
}

# The built persons of a slice in its order: a person that cannot be built is
# its problems' text, of class "tarnwick_build_failure". The builder's
# warnings about the whole cohort are the caller's (the scale of the CD4
# values, the persons outside the fitted data); the problems are the persons'
# rows.
slicePersons <- function(slice) {
  key <- as.character(slice$persons$id)
  fresh <- is.na(slice$failed)
  out <- vector("list", length(key))
  texts <- slice$failed
  if (any(fresh)) {
    muffle <- function(w) invokeRestart("muffleWarning")
    built <- withCallingHandlers(
      do.call(buildCohort, c(list(slice$measurements, slice$persons[fresh, , drop = FALSE],
                                  slice$model, onError = "drop"), slice$build)),
      tarnwick_problems_warning = muffle, tarnwick_scale_warning = muffle,
      tarnwick_extrapolation_warning = muffle)
    out[match(names(built), key)] <- unclass(built)
    problems <- attr(built, "problems")
    lost <- which(fresh & vapply(out, is.null, NA))
    texts[lost] <- vapply(key[lost], function(k) {
      paste(problems$problem[problems$person %in% k], collapse = "; ")
    }, "", USE.NAMES = FALSE)
  }
  for (i in seq_along(out)) {
    if (is.null(out[[i]])) {
      out[[i]] <- structure(texts[[i]], class = "tarnwick_build_failure")
    } else if (!is.null(slice$uniforms)) {
      out[[i]]$drawUniforms <- slice$uniforms[, i]
    }
  }
  out
}

# Worker side of a table run: the chunk's persons built `buildBatch` at a
# time and run, so that no more of them are built at once.
tableChunkRows <- function(slice, rowFun, args, tick) {
  started <- proc.time()[["elapsed"]]
  n <- nrow(slice$persons)
  rows <- vector("list", n)
  whole <- c(slice[c("measurements", "persons", "model", "build", "failed")],
             rowIndex(slice$measurements$id, as.character(slice$persons$id)))
  for (batch in split(seq_len(n), ceiling(seq_len(n) / buildBatch))) {
    persons <- slicePersons(tableSlice(whole, batch, slice$uniforms))
    rows[batch] <- chunkRows(persons, rowFun, args, tick)$rows
  }
  list(rows = rows, seconds = proc.time()[["elapsed"]] - started)
}

# A person's row of a table run: that of a built person, with its question
# and whether it lies outside the fitted data (the table's columns), or the
# builder's problems.
tableRow <- function(person, ...) {
  if (inherits(person, "tarnwick_build_failure")) return(failedRow(unclass(person)))
  out <- cohortRow(person, ...)
  out$within <- person$within
  out$extrapolated <- person$extrapolated
  out
}

# The columns about the persons, as personColumns() reads them off built
# persons, from the person table and the rows.
tableColumns <- function(persons, model, rows) {
  out <- data.frame(row.names = seq_len(nrow(persons)))
  for (v in names(validateModel(model)$levels)) out[[v]] <- as.character(persons[[v]])
  if ("trueShift" %in% names(persons)) out$trueShift <- as.numeric(persons$trueShift)
  if (!is.null(model$ranges)) {
    out$extrapolated <- vapply(rows, function(r) isTRUE(r$extrapolated), NA, USE.NAMES = FALSE)
  }
  for (d in intersect(c("diagnosis", "arrival"), names(persons))) {
    out[[d]] <- structure(as.vector(unclass(persons[[d]])), class = "Date")
  }
  out
}

# The fingerprint of a table run for its checkpoint: the tables column by
# column (no copy of them whole), the model, the build and the draws' numbers.
tableFingerprint <- function(tables, uniforms, args) {
  columns <- function(d) {
    c(lapply(d, digest::digest, "xxhash64"), list(names = names(d),
                                                   rows = digest::digest(attr(d, "row.names"))))
  }
  runFingerprint(list(measurements = columns(tables$measurements),
                      persons = columns(tables$persons), model = tables$model,
                      build = tables$build, failed = tables$failed, uniforms = uniforms), args)
}

# FUN of each person of a cohort result at rows `which`, NULL for the others
# and for a person that is not built: a table run builds them `buildBatch` at
# a time from the tables it keeps.
eachPerson <- function(x, FUN, which = seq_len(nrow(x))) {
  out <- vector("list", nrow(x))
  tables <- attr(x, "tables")
  if (is.null(tables)) {
    persons <- attr(x, "persons")
    out[which] <- lapply(persons[which], function(p) if (is.list(p)) FUN(p))
    return(out)
  }
  for (batch in split(which, ceiling(seq_along(which) / buildBatch))) {
    persons <- slicePersons(tableSlice(tables, batch))
    out[batch] <- lapply(persons, function(p) if (is.list(p)) FUN(p))
  }
  out
}
