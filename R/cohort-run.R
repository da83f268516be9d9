# Persons run in chunks on the current future plan. The parent hands out a
# chunk whenever a worker is free, sizes chunks from the measured work per
# person, and collects each chunk as it resolves; a chunk whose worker fails
# costs only its own persons.

# Seconds of work per chunk, at least; more when scheduling a chunk is slow.
chunkSeconds <- 2
# Seconds of work per job, at least, when every chunk is a job of a scheduler;
# the work per person is measured in this session on its first persons, for
# about `probeSeconds`.
jobSeconds <- 60
probeSeconds <- 0.5
# Seconds between looks at the running chunks: local workers are looked at
# often; scheduler jobs (each look asks the scheduler) at least every second,
# less often while none finishes.
pollLocal <- 0.01
pollScheduler <- c(first = 1, most = 10)

# `cores` and `cluster` stand for a plan of their own during one run; the
# function returned puts the user's plan back. `fork = FALSE` gives background
# R sessions even where forking is supported.
shorthandPlan <- function(cores, cluster, fork = TRUE) {
  if (!is.null(cluster)) {
    old <- future::plan(future::cluster, workers = cluster)
  } else if (cores > 1) {
    localPlan <- if (fork && future::supportsMulticore()) future::multicore else
      future::multisession
    old <- future::plan(localPlan, workers = cores)
  } else {
    return(function() invisible())
  }
  function() future::plan(old)
}

# Worker side: the rows of one chunk and the seconds
# they took. Progress is signalled at most twice a second, and at the end; the
# clock is read about every tenth of a second of work, not after every person.
chunkRows <- function(persons, rowFun, args, tick) {
  started <- last <- proc.time()[["elapsed"]]
  rows <- vector("list", length(persons))
  told <- 0L
  look <- 1L
  for (i in seq_along(persons)) {
    rows[[i]] <- do.call(rowFun, c(list(persons[[i]]), args))
    if (!is.null(tick) && i >= look) {
      now <- proc.time()[["elapsed"]]
      if (now - last >= 0.5) {
        tick(amount = i - told)
        told <- i
        last <- now
      }
      look <- i + max(1L, floor(0.1 * i / max(now - started, 1e-3)))
    }
  }
  if (!is.null(tick) && told < length(rows)) tick(amount = length(rows) - told)
  list(rows = rows, seconds = proc.time()[["elapsed"]] - started)
}

# Persons per chunk: `chunkSize` when given; else a few persons per worker
# until a chunk has been timed, then about `chunkSeconds` of work (and at
# least 50 times the quickest scheduling cost seen after the first round of
# chunks, whose workers may still have been starting), shrinking towards the
# end so that the workers finish together, and never more persons than half
# the size of the globals that future sends (`future.globals.maxSize`).
chunkSizer <- function(chunkSize, workers, personBytes) {
  persons <- 0
  work <- 0
  chunks <- 0
  overhead <- 0
  limit <- getOption("future.globals.maxSize", 500 * 1024^2) / 2
  list(
    size = function(left) {
      if (!is.null(chunkSize)) return(min(chunkSize, left))
      share <- ceiling(left / workers)
      if (persons == 0) return(min(share, 8L))
      big <- max(chunkSeconds, 50 * overhead) / max(work / persons, 1e-6)
      size <- ceiling(max(0.1 * big, min(big, share)))
      as.integer(max(1, min(left, size, floor(limit / personBytes))))
    },
    record = function(k, seconds, wall) {
      persons <<- persons + k
      work <<- work + seconds
      chunks <<- chunks + 1
      late <- max(wall - seconds, 0)
      if (chunks == workers + 1) overhead <<- late
      if (chunks > workers + 1) overhead <<- min(overhead, late)
    }
  )
}

# Plans whose workers are processes of this machine: forked, or background
# R sessions.
localPlan <- function() inherits(future::plan("next"), c("multicore", "multisession"))

# Persons per chunk on local workers: `perWorker` chunks each, since every
# chunk costs a fork (whose pages of this session's heap are then copied as
# the child touches them) or the sending of its persons; one chunk each
# measured fastest, more keep a checkpoint up to date. No more persons than
# half the size of the globals that future sends.
localChunkSize <- function(n, workers, personBytes, perWorker = 1L) {
  limit <- getOption("future.globals.maxSize", 500 * 1024^2) / 2
  as.integer(max(1, min(ceiling(n / (perWorker * workers)), floor(limit / personBytes))))
}

# Chunks per local worker: `perWorker` for forked workers, whose every chunk
# costs a fork; at least `sessionChunks` for background sessions, which this
# session sends each chunk's persons one session after another: with smaller
# first chunks the last session starts sooner, and the later chunks are sent
# while the others work (at 4 sessions, 3.4 s against 3.8 s for one chunk
# each; four each were slower again).
sessionChunks <- 2L

chunksPerWorker <- function(perWorker, forked) {
  if (forked) perWorker else max(perWorker, sessionChunks)
}

# Plans whose workers are jobs of a batch scheduler: future.batchtools plans
# that submit through a template or cluster functions of their own.
schedulerPlan <- function() {
  inherits(future::plan("next"), c("batchtools_template", "batchtools_custom"))
}

# Persons per job on a scheduler plan: `jobs` jobs sharing `left` persons, or
# as many jobs as each take at least `jobSeconds` at `perPerson` seconds a
# person, but no more than there are workers.
jobChunkSize <- function(left, jobs, perPerson, workers) {
  if (is.null(jobs)) jobs <- max(1, min(workers, floor(left * perPerson / jobSeconds)))
  as.integer(ceiling(left / min(jobs, left)))
}

# The label of a chunk's future: no spaces, since templates write it into the
# scheduler's job name unquoted.
chunkLabel <- function(at) sprintf("runCohort_persons_%d-%d", min(at), max(at))

# What a failed launch says, and the warnings it gave (where future.batchtools
# leaves sbatch's words), without the chunk's label and the paths of its job
# files, so that the same fault gives the same text for every chunk.
launchReason <- function(e, label) {
  text <- sub("\\s*(TROUBLESHOOTING INFORMATION|DETAILS):.*$", "", conditionMessage(e))
  gsub(label, "<chunk>", paste(c(text, e$notes), collapse = "\n"), fixed = TRUE)
}

launchError <- function(reason) {
  stop(classedCondition("error", paste("runCohort stopped: the plan failed twice to start a",
                                       "chunk, with the same error:", reason),
                        "tarnwick_launch_error"))
}

# A batchtools future keeps its registry (job files and logs) when it fails;
# the run keeps its message and leaves no directory behind. `x` is the
# future, or the error of a launch, which names the registry only in its text.
dropRegistry <- function(x) {
  folder <- if (inherits(x, "BatchtoolsFuture")) {
    x$config$reg$file.dir
  } else if (inherits(x, "FutureLaunchError")) {
    found <- regmatches(conditionMessage(x), regexec(
      "registry path: [\u2018']([^\u2019']+)[\u2019']", conditionMessage(x)))[[1]]
    found[2]
  }
  if (length(folder) == 1L && !is.na(folder) && file.exists(file.path(folder, "registry.rds"))) {
    unlink(folder, recursive = TRUE)
  }
}

# A lost chunk's persons name the cause: the message of future without its
# post-mortem and its bracket of session details.
chunkFailure <- function(e) {
  text <- sub("\\s*(Post-mortem diagnostic:|\\[future ).*$", "", conditionMessage(e))
  text <- paste(c(text, e$notes), collapse = " ")
  failedRow(if (inherits(e, "FutureError")) paste("worker failure:", text) else text)
}

# The value of `expr`, or the error it stopped with, and the warnings it
# gave, held back: a failing launch or chunk tells its cause through them
# (sbatch's words), or they only repeat what its status says.
heldWarnings <- function(expr) {
  held <- list()
  value <- withCallingHandlers(tryCatch(expr, error = function(e) e), warning = function(w) {
    held[[length(held) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = held)
}

warningTexts <- function(warnings) vapply(warnings, conditionMessage, "")

# Worker side: `run()` of a chunk, and the columns that `columns(rows)` makes
# of its rows when given, so that the calling session only places them.
chunkWithColumns <- function(run, columns, persons, rowFun, args, tick) {
  out <- run(persons, rowFun, args, tick)
  if (!is.null(columns)) out$columns <- columns(out$rows)
  out
}

# A chunk as a future of the plan, or run at once in this session when the
# plan is sequential (so that an interrupt stops the run instead of failing
# the chunk); a future that cannot be created fails its chunk, its error
# followed by the warnings of the launch. No seed: the routines set up R's
# random-number state (Rcpp's RNGScope) but draw nothing.
launchChunk <- function(persons, at, run, rowFun, args, tick, here, columns = NULL) {
  started <- proc.time()[["elapsed"]]
  f <- if (here) {
    chunkWithColumns(run, columns, persons, rowFun, args, tick)
  } else {
    globals <- list(chunkWithColumns = chunkWithColumns, run = run, columns = columns,
                    persons = persons, rowFun = rowFun, args = args, tick = tick)
    launch <- heldWarnings(
      future::future(quote(chunkWithColumns(run, columns, persons, rowFun, args, tick)),
                     substitute = FALSE,
                     globals = globals, packages = "tarnwick", seed = NULL,
                     label = chunkLabel(at)))
    if (inherits(launch$value, "error")) {
      launch$value$notes <- warningTexts(launch$warnings)
    } else {
      for (w in launch$warnings) warning(w)
    }
    launch$value
  }
  list(at = at, future = f, started = started)
}

# The outcome of a chunk once it is done, in a list: its rows and seconds, or
# the error of a worker that failed (which may show while polling); NULL while
# it runs. The warnings of a failed chunk are dropped (future.batchtools
# warns that it keeps the registry, which the run removes).
chunkOutcome <- function(job) {
  if (!inherits(job$future, "Future")) return(list(job$future))
  out <- heldWarnings(if (future::resolved(job$future)) list(future::value(job$future)))
  if (inherits(out$value, "error")) return(list(out$value))
  for (w in out$warnings) warning(w)
  out$value
}

# The rows of the persons of `source` (see personSource()) in their order,
# run on the current plan. `save(at, rows, columns)` gets the positions and
# rows of each chunk that came back, and the columns that `columns(rows)`
# made of them where the chunk ran (NULL without `columns`, and for the
# persons a scheduler plan times here first). On a scheduler plan the chunks
# are sized for `jobs` jobs (see jobChunkSize()); on local workers each gets
# `perWorker` chunks (see chunksPerWorker()). `meanwhile()` is work of this
# session that the run does once while its first chunks run (or at the end,
# when none ran elsewhere).
runChunks <- function(source, rowFun, args, progress, chunkSize = NULL,
                      save = function(at, rows, columns) invisible(), jobs = NULL, perWorker = 1L,
                      meanwhile = function() invisible(), columns = NULL) {
  n <- source$n
  rows <- vector("list", n)
  if (n == 0L) {
    meanwhile()
    return(rows)
  }
  aside <- function() {
    meanwhile()
    aside <<- function() invisible()
  }
  # A plan without a bound on its workers gets 100 chunks at a time.
  workers <- future::nbrOfWorkers()
  workers <- max(1L, min(if (is.finite(workers)) workers else 100L, n))
  tick <- if (progress) progressr::progressor(steps = n)
  here <- inherits(future::plan(), "sequential")
  scheduler <- !here && schedulerPlan()
  nextPerson <- 1L
  if (scheduler && is.null(chunkSize)) {
    seconds <- 0
    if (is.null(jobs)) {
      # the first persons here, 1, 2, 4, ... at a time, until they took probeSeconds
      while (nextPerson <= n && seconds < probeSeconds) {
        at <- seq(nextPerson, min(n, 2L * nextPerson - 1L))
        out <- source$run(source$slice(at), rowFun, args, tick)
        rows[at] <- out$rows
        save(at, out$rows, NULL)
        seconds <- seconds + out$seconds
        nextPerson <- max(at) + 1L
      }
      if (nextPerson > n) {
        aside()
        return(rows)
      }
    }
    chunkSize <- jobChunkSize(n - nextPerson + 1L, jobs, seconds / (nextPerson - 1L), workers)
  }
  personBytes <- as.numeric(utils::object.size(source$slice(seq_len(min(n, 20L))))) /
    min(n, 20L)
  if (!here && !scheduler && is.null(chunkSize) && localPlan()) {
    forked <- inherits(future::plan("next"), "multicore")
    chunkSize <- localChunkSize(n, workers, personBytes, chunksPerWorker(perWorker, forked))
  }
  sizer <- chunkSizer(chunkSize, workers, personBytes)
  running <- list()
  on.exit(for (job in running) {
    if (inherits(job$future, "Future")) {
      try(future::cancel(job$future), silent = TRUE)
      dropRegistry(job$future)
    }
  })
  poll <- if (scheduler) pollScheduler[["first"]] else pollLocal
  lastLaunch <- NULL
  while (nextPerson <= n || length(running)) {
    while (nextPerson <= n && length(running) < workers) {
      at <- seq(nextPerson, length.out = sizer$size(n - nextPerson + 1L))
      nextPerson <- max(at) + 1L
      job <- launchChunk(source$slice(at), at, source$run, rowFun, args, tick, here, columns)
      if (inherits(job$future, "FutureLaunchError")) {
        dropRegistry(job$future)
        reason <- launchReason(job$future, chunkLabel(at))
        if (identical(reason, lastLaunch)) launchError(reason)
        lastLaunch <- reason
      }
      running[[length(running) + 1L]] <- job
    }
    aside()
    outcomes <- lapply(running, chunkOutcome)
    done <- !vapply(outcomes, is.null, TRUE)
    if (!any(done)) {
      Sys.sleep(poll)
      if (scheduler) poll <- min(1.5 * poll, pollScheduler[["most"]])
      next
    }
    if (scheduler) poll <- pollScheduler[["first"]]
    for (i in which(done)) {
      job <- running[[i]]
      out <- outcomes[[i]][[1]]
      if (inherits(out, "error")) {
        rows[job$at] <- list(chunkFailure(out))
        dropRegistry(job$future)
      } else {
        rows[job$at] <- out$rows
        sizer$record(length(job$at), out$seconds, proc.time()[["elapsed"]] - job$started)
        save(job$at, out$rows, out$columns)
      }
    }
    running <- running[!done]
  }
  rows
}
