# Posterior summaries for a cohort, one row per person, on local cores or on a
# cluster; a failing person gets its error message in its row.

cohortColumns <- c("normConst", "mean", "median", "ciLower", "ciUpper", "prob", "relError",
                   "logNormConst")

# One person's row as a list; integration trouble is in its status, so the
# warning is not repeated per person.
cohortRow <- function(person, ...) {
  s <- tryCatch(
    withCallingHandlers(summarisePosterior(person, ...),
                        tarnwick_integration_warning = function(w) invokeRestart("muffleWarning"),
                        tarnwick_bound_warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) e)
  if (inherits(s, "error")) return(failedRow(conditionMessage(s)))
  c(s[cohortColumns], list(errorCode = as.integer(s$errorCode), status = s$status),
    personDraws(person, ...))
}

failedRow <- function(reason) {
  cells <- as.list(stats::setNames(rep(NA_real_, length(cohortColumns)), cohortColumns))
  c(cells, list(errorCode = NA_integer_, status = paste0("error: ", reason)))
}

# A result that is not a row: a worker that died or failed outside the person.
asRow <- function(x) {
  if (is.list(x) && !inherits(x, "try-error") && !is.null(x$status)) return(x)
  failedRow(if (inherits(x, "try-error")) conditionMessage(attr(x, "condition")) else
    "worker returned no result")
}

# Sets a worker's library paths; a function of the global environment, since a
# function of this namespace would need the package on the worker to arrive.
libPathSetter <- function() {
  f <- function(lib) invisible(.libPaths(lib))
  environment(f) <- globalenv()
  f
}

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
#' Runs [summarisePosterior()] for every person of a list and returns one data
#' frame row per person, on the cores of this machine or on a cluster of
#' package \pkg{parallel}, which may span several machines.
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
#' With `cores > 1` and no cluster, the persons are shared out by
#' [parallel::mclapply()] (forked processes; on Windows a temporary socket
#' cluster of `cores` workers is used instead). The library uses OpenMP only
#' inside its linear algebra for persons with 320 or more measurements; the
#' OpenMP run time is not safe to fork once it has run threads, so for such
#' persons set the environment variable `OMP_NUM_THREADS=1` before R starts,
#' or use a cluster.
#'
#' With a `cluster`, the persons are shared out by [parallel::parLapply()]; the
#' workers must be able to load tarnwick, for example after
#' `parallel::clusterCall(cluster, function(lib) .libPaths(lib), .libPaths())`
#' when it is installed in a library of its own (called from the global
#' environment: `.libPaths` itself would change a copy). `cores` is then
#' ignored.
#'
#' With `progress = TRUE` the persons are run in about 20 chunks and the
#' progress is shown after each: as a text progress bar in an interactive
#' session, otherwise as a message `"runCohort: k of n persons done"`.
#'
#' @param persons a list of persons, each a list of the fourteen model inputs
#'   and usually `interval` (see [summarisePosterior()]), such as the result
#'   of `buildCohort()`. Its names, when present, become the `id` column.
#' @param cores the number of local cores to use, a whole number of at least 1.
#' @param cluster `NULL`, or a cluster made by [parallel::makeCluster()].
#' @param progress `TRUE` or `FALSE`: report progress after each chunk.
#' @param engine `"fast"` or `"reference"`, passed to [summarisePosterior()].
#' @param ... further arguments to [summarisePosterior()] for every person,
#'   such as `level`, `within` or `relTol`; `lower` and `upper` here would
#'   replace every person's own interval.
#' @param draws the number of draws of `w` per person from its posterior (see
#'   [samplePosterior()]), a whole number of at least 0; [cohortDraws()]
#'   returns them in long form. The uniform numbers behind them are drawn in
#'   this session, in the order of the persons, so that the draws do not
#'   depend on `cores` or `cluster`.
#' @return A data frame of class `"tarnwick_cohort"` (see [tarnwick_cohort]:
#'   it prints a short summary and has `summary()`, `plot()` and
#'   `as.data.frame()` methods, and keeps the persons, the settings of the
#'   run and the draws) with one row per person, in the order of `persons`:
#'   `id` (the names of `persons`, else their positions); when the persons
#'   carry them, their covariates `gender`, `region` and `trans`,
#'   `trueShift`, and the `Date`s `diagnosis` and `arrival`; `normConst`,
#'   `mean`, `median`, `ciLower`, `ciUpper`, `prob`, `relError`,
#'   `logNormConst` (numeric), `errorCode` (integer); `level` and the range
#'   asked, `withinLower` and `withinUpper` (`NA` for none); with diagnosis
#'   dates `infectionDate`, `infectionLower` and `infectionUpper` (`Date`s);
#'   and `status` (character).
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
#' @export
runCohort <- function(persons, cores = 1L, cluster = NULL, progress = interactive(),
                      engine = c("fast", "reference"), ..., draws = 0L) {
  engine <- match.arg(engine)
  if (!is.list(persons) || is.data.frame(persons)) inputError("`persons` must be a list of persons")
  checkWholeNumber(cores, "cores", 1L)
  if (!isTRUE(progress) && !isFALSE(progress)) inputError("`progress` must be TRUE or FALSE")
  args <- checkedSummaryArguments(list(...))
  front <- personColumns(persons)
  checkWholeNumber(draws, "draws", 0L)
  persons <- withDrawUniforms(persons, draws)
  if (is.null(cluster) && cores > 1 && .Platform$OS.type == "windows") {
    cluster <- parallel::makePSOCKcluster(cores)
    on.exit(parallel::stopCluster(cluster))
    parallel::clusterCall(cluster, libPathSetter(), .libPaths())
  }
  workers <- if (is.null(cluster)) as.integer(cores) else checkedWorkers(cluster)
  run <- if (!is.null(cluster)) {
    function(ps) parallel::parLapply(cluster, ps, cohortRow, engine = engine, ...)
  } else if (workers > 1L) {
    function(ps) parallel::mclapply(ps, cohortRow, engine = engine, ..., mc.cores = workers)
  } else {
    function(ps) lapply(ps, cohortRow, engine = engine, ...)
  }
  n <- length(persons)
  size <- if (progress) workers * max(1L, ceiling(n / (20 * workers))) else max(n, 1L)
  chunks <- split(seq_len(n), ceiling(seq_len(n) / size))
  bar <- if (progress && interactive()) utils::txtProgressBar(max = max(n, 1L), style = 3)
  rows <- vector("list", n)
  for (chunk in chunks) {
    rows[chunk] <- lapply(run(unname(persons[chunk])), asRow)
    done <- max(chunk)
    if (!is.null(bar)) {
      utils::setTxtProgressBar(bar, done)
    } else if (progress) {
      message(sprintf("runCohort: %d of %d persons done", done, n))
    }
  }
  if (!is.null(bar)) close(bar)
  column <- function(name, type) vapply(rows, function(r) r[[name]], type)
  id <- if (is.null(names(persons))) seq_len(n) else names(persons)
  out <- data.frame(id = id, lapply(stats::setNames(nm = cohortColumns), column, 0),
                    errorCode = column("errorCode", 0L), status = column("status", ""),
                    stringsAsFactors = FALSE)
  out <- cohortTable(persons, front, out, args)
  trouble <- sum(out$status != "ok")
  if (trouble) cohortWarning(trouble, n)
  cohortResult(out, persons, rows, draws = draws, engine = engine, ...)
}
