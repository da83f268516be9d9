# Posterior summaries for a cohort, one row per person, on any future plan; a
# failing person gets its error message in its row.

# Chunks per local worker when a checkpoint keeps them: an interrupt or a
# dead worker then loses at most a quarter of a worker's share.
checkpointChunks <- 4L

checkedWorkers <- function(cluster) {
  if (!inherits(cluster, "cluster")) inputError("`cluster` must be a cluster of package parallel")
  ok <- unlist(parallel::clusterCall(cluster, requireNamespace, "tarnwick", quietly = TRUE))
  if (!all(ok)) {
    inputError("tarnwick cannot be loaded on cluster workers ",
               paste(which(!ok), collapse = ", "), "; give them its library, e.g. ",
               "parallel::clusterCall(cluster, function(lib) .libPaths(lib), .libPaths())")
  }
  length(cluster)
}

#' Posterior summaries for a cohort
#'
#' Runs [summarisePosterior()] for every built person and returns one data
#' frame row per person, on whatever \pkg{future} plan is set: in this R
#' session, on the cores of this machine, on a cluster of several machines or
#' as jobs of a batch scheduler.
#'
#' The arguments in `...` are checked once, before any person runs: a wrong
#' one (such as `level = c(0.5, 0.95)` or a misspelt name) stops with an
#' error of class `"tarnwick_input_error"`.
#'
#' Each person's own question is asked: its `within` (stored by
#' [buildCohort()] from `withinLower`/`withinUpper` or an `arrival` date)
#' gives `prob`, the probability that the shift lies in it, such as the
#' probability of infection before arrival; a `within` in `...` replaces
#' every person's own. A person with a `diagnosis` date gets the estimated
#' infection date, the diagnosis date minus the median shift, with the
#' credible interval as dates (the diagnosis minus `ciUpper` and minus
#' `ciLower`), each rounded to a day of a year of 365.25 days.
#'
#' A person whose inputs fail (a malformed input, or an error of the library
#' such as a covariance that is not positive definite) gets `NA` summaries and
#' the error message, prefixed `"error: "`, in `status`; the other persons
#' still complete. Integration trouble is reported in `status` as well (see
#' [summarisePosterior()]); when any status is not `"ok"` one warning of class
#' `"tarnwick_cohort_warning"` counts those persons.
#'
#' The persons are run in chunks, each chunk one future of the plan set with
#' [future::plan()] (sequential unless changed, and then run in this session):
#' `plan(multisession)` or `plan(multicore)` for local cores,
#' `plan(cluster, workers = cl)` for a cluster, or a scheduler plan of
#' \pkg{future.batchtools}. A chunk is handed out whenever a worker is free.
#' On the processes of this machine (`plan(multicore)`, `plan(multisession)`,
#' and so `cores`) each worker gets one chunk, or four with a `checkpoint`, so
#' that forking a process or sending it its persons is paid once per worker;
#' within half of `getOption("future.globals.maxSize")` for the persons of one
#' chunk. On other plans a chunk takes about two seconds of work, or at least 50 times
#' the time it takes to schedule one, judged from the chunks done so far (the
#' first chunks have 8 persons). `chunkSize` fixes the number of persons per
#' chunk instead. A plan without a bound on its workers gets 100 chunks at a
#' time. Results do not depend on the plan or the chunks.
#'
#' On a plan whose workers are jobs of a batch scheduler (a
#' \pkg{future.batchtools} plan with a template, such as `batchtools_slurm`)
#' every chunk is one job: the persons are shared out among `jobs` jobs, by
#' default as many as each run at least a minute (the time per person is
#' measured on the first persons, run in this session for about half a
#' second) but no more than the plan's workers. The jobs are looked at every
#' second, less often while none finishes (up to every 10 seconds), since each
#' look asks the scheduler; their labels, and so the job names, have no
#' spaces. A launch that fails twice with the same error (such as a template
#' the scheduler refuses) stops the run with an error of class
#' `"tarnwick_launch_error"` and that error's text; the registry of a failed
#' job is removed. `system.file("templates", "slurm.tmpl", package =
#' "tarnwick")` is a Slurm template with defaults for its resources.
#'
#' `cores` and `cluster` are shorthands that set a plan for this call only and
#' put the previous one back: `cores > 1` runs on that many forked processes
#' (`plan(multicore)`; background R sessions, `plan(multisession)`, where
#' forking is not supported), and a `cluster` of package \pkg{parallel} runs
#' on its workers (`cores` is then ignored), which must be able to load
#' tarnwick, for example after
#' `parallel::clusterCall(cluster, function(lib) .libPaths(lib), .libPaths())`
#' when it is installed in a library of its own (called from the global
#' environment: `.libPaths` itself would change a copy). Otherwise
#' `runCohort()` leaves the plan alone.
#'
#' Progress is signalled with \pkg{progressr}, once a chunk is done and at
#' most twice a second while it runs; it shows only where progress handlers
#' are set, e.g. inside `progressr::with_progress()` or after
#' `progressr::handlers(global = TRUE)`, as a bar, a time estimate, or as the
#' handlers choose. \pkg{progressr} reports nothing in a non-interactive
#' session unless `options(progressr.enable = TRUE)` is set.
#'
#' With `checkpoint`, the rows of every finished chunk are appended to that
#' file as the chunk comes back. The file is locked (through
#' `<checkpoint>.lock` beside it) while a run uses it: a second run on it
#' stops with an input error, as does a checkpoint in a directory that is
#' missing or cannot be written, before any person runs. A write that fails
#' (a full disk) stops the run with an error of class
#' `"tarnwick_checkpoint_error"` that says how many persons the file holds; it
#' never loses a record already written. Called again with the same file,
#' persons and further arguments, `runCohort()` runs only the persons not yet
#' in it and returns the whole table, identical to an uninterrupted run; a
#' file of other persons or arguments stops with an error; with `draws`, the
#' uniform numbers behind the draws belong to the run too, so set the same
#' seed before calling again. The settings in force count, not how they were
#' given: `level = 0.95` resumes a run that left `level` at its default. A
#' record cut short by a crash is skipped and the records before and after it
#' are kept. An interrupt leaves every
#' chunk that came back in the file and says how many persons that is. A
#' worker that dies costs the persons of its chunk: they get the status
#' `"error: worker failure: "` and the message of \pkg{future}, are not
#' written to the checkpoint, and a resume runs them. \pkg{future} starts a
#' new worker in place of a dead one for `plan(multisession)`,
#' `plan(multicore)` and clusters made by `parallelly::makeClusterPSOCK()`; a
#' dead worker of a `parallel::makeCluster()` cluster cannot be replaced, so
#' the chunks sent to it later fail as well (and a resume with a new cluster
#' runs them).
#'
#' @param x built persons: a `"tarnwick_person_list"` made by [buildCohort()],
#'   or a list of persons, each a list of the fourteen model inputs and
#'   usually `interval` (see [summarisePosterior()]) such as [buildPerson()]
#'   makes. Its names, when present, become the `id` column. Or the table of
#'   measurements, as for [buildCohort()], with `persons` and `model`.
#' @param persons,model for a table run: the table of persons and the model,
#'   as for [buildCohort()].
#' @param build for a table run: further arguments of [buildCohort()] as a
#'   list, of `lower`, `upper`, `infectionAge` and `ranges`.
#' @param cores the number of local cores to use, a whole number of at least
#'   1; 1 uses the plan that is set.
#' @param cluster `NULL`, or a cluster made by [parallel::makeCluster()].
#' @param progress `TRUE` or `FALSE`: signal progress with \pkg{progressr}.
#' @param engine `"fast"` or `"reference"`, passed to [summarisePosterior()].
#' @param ... further arguments to [summarisePosterior()] for every person,
#'   such as `level`, `within` or `relTol`; `lower` and `upper` here would
#'   replace every person's own interval.
#' @param draws the number of draws of `w` per person from its posterior (see
#'   [samplePosterior()]), a whole number of at least 0; [cohortDraws()]
#'   returns them in long form. The uniform numbers behind them are drawn in
#'   this session, in the order of the persons, so that the draws do not
#'   depend on `cores` or `cluster`.
#' @param checkpoint `NULL`, or the path of a checkpoint file, created when
#'   absent.
#' @param chunkSize `NULL` for chunks sized from the time per person, or the
#'   number of persons per chunk.
#' @param jobs `NULL`, or the number of jobs to share the persons among on a
#'   scheduler plan (ignored on other plans, and when `chunkSize` is given).
#' @section Runs from the tables:
#' `runCohort(measurements, persons, model)` gives the table of
#' `runCohort(buildCohort(measurements, persons, model))` with the same
#' arguments (`build` holds those of [buildCohort()]), without building every
#' person in this session: each chunk's rows of the two tables go to its
#' worker, which builds its persons a few thousand at a time and runs them,
#' so that this session holds only the tables and the results. The checks
#' of the tables as wholes are made here, before any person runs, and stop
#' as [buildCohort()] stops: the arguments, the columns and their types, a
#' person held by two rows of `persons` and measurements of an id that has
#' no row there. A person with a problem of its own (a malformed value, a
#' level the model lacks, one left out by [prepareMeasurements()]) is not
#' left out but gets `NA` summaries and its problems, prefixed `"error: "`,
#' in `status`, so the table has one row per row of `persons`, in its order.
#' The warnings about the whole cohort are given once: the scale of the CD4
#' values (over every measurement) before the run, the persons outside the
#' data of a fitted model after it; the warning about exact duplicate rows
#' comes from each chunk that has them. `cores > 1` here runs on background R
#' sessions (`plan(multisession)`), which get only their chunks' rows: a
#' forked worker would start with a copy of everything this session holds.
#' The checkpoint of such a run names the tables, the model, `build` and the
#' further arguments; it is not that of the run of built persons. The
#' result keeps the tables instead of built persons, and its methods that
#' need a person build it from them again.
#'
#' @return A data frame of class `"tarnwick_cohort"` (see [tarnwick_cohort]:
#'   it prints a short summary and has `summary()`, `plot()` and
#'   `as.data.frame()` methods, and keeps the persons, the settings of the
#'   run and the draws) with one row per person, in the order of `persons`:
#'   `id` (the names of `persons`, else their positions); when the persons
#'   carry them, their covariates (those of the model),
#'   `trueShift`, and the `Date`s `diagnosis` and `arrival`; `normConst`,
#'   `mean`, `median`, `ciLower`, `ciUpper`, `prob`, `relError`,
#'   `logNormConst` (numeric), `errorCode` (integer), `engine` (`"fast"`, or
#'   `"reference"` for a person run that way or one the engine cannot
#'   represent; `NA` for a person that failed); `level` and the range
#'   asked, `withinLower` and `withinUpper` (`NA` for none); with diagnosis
#'   dates `infectionDate`, `infectionLower` and `infectionUpper` (`Date`s);
#'   `status` (character) and `statusCode` (its kind, a factor; see
#'   [summarisePosterior()]).
#' @examples
#' data(examplePerson)
#' noisy <- function(i) {
#'   p <- examplePerson
#'   p$y <- p$y + stats::rnorm(length(p$y), sd = sqrt(diag(p$residCov)) / 2)
#'   p
#' }
#' set.seed(1)
#' persons <- c(list(example = examplePerson), lapply(1:3, noisy))
#' est <- runCohort(persons, within = c(0, 2), draws = 5)
#' est
#' head(cohortDraws(est))
#'
#' # resumable, with a progress bar
#' file <- tempfile(fileext = ".checkpoint")
#' progressr::with_progress(runCohort(persons, checkpoint = file))
#' runCohort(persons, checkpoint = file)  # all read back, nothing run
#'
#' # from the tables: each chunk's persons built where the chunk runs
#' set.seed(2)
#' sim <- simulateCohort(exampleModel(), 5)
#' runCohort(sim$measurements, sim$persons, exampleModel(), build = list(ranges = NULL),
#'           progress = FALSE)
#' @export
runCohort <- function(x, ...) UseMethod("runCohort")

#' @rdname runCohort
#' @export
runCohort.default <- function(x, cores = 1L, cluster = NULL, progress = TRUE,
                              engine = c("fast", "reference"), ..., draws = 0L,
                              checkpoint = NULL, chunkSize = NULL, jobs = NULL) {
  engine <- match.arg(engine, engines)
  if (!is.list(x) || is.data.frame(x)) {
    inputError("`x` must be built persons: buildCohort()'s result, or a list of persons")
  }
  summaryArgs <- checkedRunArguments(cores, progress, checkpoint, chunkSize, jobs, list(...))
  dates <- personDates(x)
  checkWholeNumber(draws, "draws", 0L)
  x <- withDrawUniforms(x, draws)
  rowArgs <- c(list(engine = engine), summaryArgs)
  # the columns about the persons are read while the first chunks run
  front <- ids <- asked <- NULL
  readPersons <- function() {
    front <<- personColumns(x, dates)
    ids <<- personIds(x)
    asked <<- withinEnds(x, summaryArgs)
  }
  rows <- cohortRows(length(x), function(todo) personSource(unname(x[todo])), cohortRow,
                     rowArgs, function() runFingerprint(x, rowArgs), cores, cluster, progress,
                     checkpoint, chunkSize, jobs, meanwhile = readPersons)
  out <- cohortTable(asked, front, summaryColumns(ids, rows), summaryArgs)
  trouble <- sum(out$status != "ok")
  if (trouble) cohortWarning(trouble, length(x))
  cohortResult(out, x, rows, draws = draws, engine = engine, ...)
}

#' @rdname runCohort
#' @export
runCohort.data.frame <- function(x, persons, model, cores = 1L, cluster = NULL, progress = TRUE,
                                 engine = c("fast", "reference"), ..., draws = 0L,
                                 checkpoint = NULL, chunkSize = NULL, jobs = NULL,
                                 build = list()) {
  if (missing(persons) || missing(model)) {
    inputError("a table run needs the persons and the model as well: ",
               "runCohort(measurements, persons, model)")
  }
  engine <- match.arg(engine, engines)
  summaryArgs <- checkedRunArguments(cores, progress, checkpoint, chunkSize, jobs, list(...))
  checkWholeNumber(draws, "draws", 0L)
  tables <- cohortTables(x, persons, model, build)
  scaleCheck(x)
  n <- nrow(persons)
  uniforms <- if (draws > 0) matrix(stats::runif(n * draws), nrow = draws)
  rowArgs <- c(list(engine = engine), summaryArgs)
  rows <- cohortRows(n, function(todo) tableSource(tables, todo, uniforms), tableRow, rowArgs,
                     function() tableFingerprint(tables, uniforms, rowArgs), cores, cluster,
                     progress, checkpoint, chunkSize, jobs, fork = FALSE)
  front <- tableColumns(persons, model, rows)
  if (isTRUE(any(front$extrapolated))) {
    built <- sum(!vapply(rows, function(r) is.null(r$extrapolated), NA))
    extrapolationWarning(sum(front$extrapolated), built, model$ranges)
  }
  out <- cohortTable(withinEnds(rows, summaryArgs), front, summaryColumns(persons$id, rows),
                     summaryArgs)
  trouble <- sum(out$status != "ok")
  if (trouble) cohortWarning(trouble, n)
  result <- cohortResult(out, NULL, rows, draws = draws, engine = engine, ...)
  attr(result, "tables") <- tables
  result
}

# The checks of a run's arguments, before any work; the arguments for
# summarisePosterior() checked.
checkedRunArguments <- function(cores, progress, checkpoint, chunkSize, jobs, summaryArgs) {
  checkWholeNumber(cores, "cores", 1L)
  if (!isTRUE(progress) && !isFALSE(progress)) inputError("`progress` must be TRUE or FALSE")
  if (!is.null(checkpoint) && !(is.character(checkpoint) && length(checkpoint) == 1L &&
                                !is.na(checkpoint) && nzchar(checkpoint))) {
    inputError("`checkpoint` must be NULL or the path of a file")
  }
  for (what in c("chunkSize", "jobs")) {
    v <- get(what)
    if (!is.null(v) && (!isNumber(v) || v < 1 || v != round(v))) {
      inputError("`", what, "` must be NULL or a whole number of at least 1")
    }
  }
  checkedSummaryArguments(summaryArgs)
}

# The rows of the `n` persons of a run, on the plan that `cores` and `cluster`
# set: those in the checkpoint read back, the others (`source(todo)` gives
# them as a source of chunks) run and appended to it as each chunk comes
# back. `fingerprint()` names the run in the checkpoint; `meanwhile()` is done
# while the first chunks run (see runChunks()).
cohortRows <- function(n, source, rowFun, rowArgs, fingerprint, cores, cluster, progress,
                       checkpoint, chunkSize, jobs, fork = TRUE,
                       meanwhile = function() invisible()) {
  if (!is.null(cluster)) checkedWorkers(cluster)
  restorePlan <- shorthandPlan(cores, cluster, fork)
  on.exit(restorePlan())
  rows <- vector("list", n)
  keep <- function(at, chunk) invisible()
  if (!is.null(checkpoint)) {
    store <- openCheckpoint(checkpoint, n, fingerprint())
    on.exit(store$close(), add = TRUE)
    rows <- store$rows
    keep <- store$save
  }
  todo <- which(vapply(rows, is.null, TRUE))
  kept <- n - length(todo)
  cells <- list()
  saveChunk <- function(at, chunk, columns = NULL) {
    keep(todo[at], chunk)
    kept <<- kept + length(at)
    if (!is.null(columns)) cells[[length(cells) + 1L]] <<- list(at = todo[at], columns = columns)
  }
  rows[todo] <- withCallingHandlers(
    runChunks(source(todo), rowFun, rowArgs, progress, chunkSize, saveChunk, jobs,
              perWorker = if (is.null(checkpoint)) 1L else checkpointChunks, meanwhile,
              columns = summaryCells),
    interrupt = function(i) if (!is.null(checkpoint)) {
      message(sprintf("runCohort interrupted: %d of %d persons are in the checkpoint; ", kept, n),
              "call it again with the same file to run the others")
    })
  structure(rows, cells = cells)
}

# The summaries of rows as a list of columns; each chunk's worker makes
# those of its rows.
summaryCells <- function(rows) {
  column <- function(name, type) vapply(rows, `[[`, type, name, USE.NAMES = FALSE)
  c(lapply(stats::setNames(nm = cohortColumns), column, 0),
    list(errorCode = column("errorCode", 0L), engine = column("engine", ""),
         status = column("status", ""), statusCode = column("statusCode", "")))
}

# The summaries of the rows as columns, after the persons' ids: the columns
# the chunks' workers made (attribute "cells" of cohortRows()'s rows, each at
# its positions), those of the other rows (read back from a checkpoint, or of
# a lost chunk) made here.
summaryColumns <- function(id, rows) {
  pieces <- attr(rows, "cells")
  done <- unlist(lapply(pieces, `[[`, "at"))
  rest <- setdiff(seq_along(rows), done)
  pieces[[length(pieces) + 1L]] <- list(at = rest, columns = summaryCells(rows[rest]))
  at <- unlist(lapply(pieces, `[[`, "at"))
  placed <- order(at)
  cells <- lapply(stats::setNames(nm = names(pieces[[1]]$columns)), function(name) {
    unlist(lapply(pieces, function(p) p$columns[[name]]), use.names = FALSE)[placed]
  })
  cells$statusCode <- factor(cells$statusCode, statusCodes)
  data.frame(id = id, cells, stringsAsFactors = FALSE)
}

# The arguments a cohort run passes to summarisePosterior() for every person,
# checked once before any person runs.
checkedSummaryArguments <- function(args) {
  known <- setdiff(names(formals(summarisePosterior)), "person")
  given <- names(args)
  if (length(args) && (is.null(given) || any(given == ""))) {
    inputError("arguments in `...` are passed to summarisePosterior() and must be named")
  }
  unknown <- setdiff(given, known)
  if (length(unknown)) {
    inputError("summarisePosterior() has no argument ", quoteAll(unknown), "; its arguments are ",
               quoteAll(known))
  }
  if (!is.null(args$level)) checkedLevel(args$level)
  if ("within" %in% given) checkedWithin(args$within)
  if (!is.null(args$relTol)) checkedRelTol(args$relTol)
  for (b in intersect(c("lower", "upper"), given)) {
    if (!isNumber(args[[b]]) || !is.finite(args[[b]])) {
      inputError("`", b, "` must be a finite number")
    }
  }
  if (all(c("lower", "upper") %in% given)) checkedLimits(args$lower, args$upper, NULL)
  args
}

# The persons' ids in their own type (a factor keeps its levels) when each
# person carries the id it is named by; else the names, or the positions.
personIds <- function(x) {
  if (is.null(names(x))) return(seq_along(x))
  own <- lapply(x, function(p) if (is.list(p)) p$id)
  if (length(x) && all(lengths(own) == 1)) {
    ids <- do.call(c, unname(own))
    if (identical(as.character(ids), names(x))) return(ids)
  }
  names(x)
}
