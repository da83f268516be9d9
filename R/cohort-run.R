# Persons run in chunks on the current future plan. The parent hands out a
# chunk whenever a worker is free, sizes chunks from the measured work per
# person, and collects each chunk as it resolves; a chunk whose worker fails
# costs only its own persons.

# Seconds of work per chunk, at least; more when scheduling a chunk is slow.
chunkSeconds <- 2

# `cores` and `cluster` stand for a plan of their own during one run; the
# function returned puts the user's plan back.
shorthandPlan <- function(cores, cluster) {
  if (!is.null(cluster)) {
    old <- future::plan(future::cluster, workers = cluster)
  } else if (cores > 1) {
    local <- if (future::supportsMulticore()) future::multicore else future::multisession
    old <- future::plan(local, workers = cores)
  } else {
    return(function() invisible())
  }
  function() future::plan(old)
}

# Worker side: the rows of one chunk, and the seconds
# they took. Progress is signalled at most twice a second, and at the end; the
# clock is read about every tenth of a second of work, not after every person.
chunkRows <- function(persons, rowFun, args, tick) {
  start <- last <- proc.time()[["elapsed"]]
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
      look <- i + max(1L, floor(0.1 * i / max(now - start, 1e-3)))
    }
  }
  if (!is.null(tick) && told < length(rows)) tick(amount = length(rows) - told)
  list(rows = rows, seconds = proc.time()[["elapsed"]] - start)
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

# A lost chunk's persons name the cause: the message of future without its
# post-mortem and its bracket of session details.
chunkFailure <- function(e) {
  text <- sub("\\s*(Post-mortem diagnostic:|\\[future ).*$", "", conditionMessage(e))
  failedRow(if (inherits(e, "FutureError")) paste("worker failure:", text) else text)
}

# A chunk as a future of the plan, or run at once in this session when the
# plan is sequential (so that an interrupt stops the run instead of failing
# the chunk); a future that cannot be created fails its chunk. No seed: the
# routines set up R's random-number state (Rcpp's RNGScope) but draw nothing.
launchChunk <- function(persons, at, rowFun, args, tick, here) {
  started <- proc.time()[["elapsed"]]
  f <- if (here) {
    chunkRows(persons, rowFun, args, tick)
  } else {
    globals <- list(run = chunkRows, persons = persons, rowFun = rowFun, args = args,
                    tick = tick)
    tryCatch(
      future::future(quote(run(persons, rowFun, args, tick)), substitute = FALSE,
                     globals = globals, packages = "tarnwick", seed = NULL,
                     label = sprintf("runCohort persons %d-%d", min(at), max(at))),
      error = function(e) e)
  }
  list(at = at, future = f, started = started)
}

# The outcome of a chunk once it is done, in a list: its rows and seconds, or
# the error of a worker that failed (which may show while polling); NULL while
# it runs.
chunkOutcome <- function(job) {
  if (!inherits(job$future, "Future")) return(list(job$future))
  tryCatch(if (future::resolved(job$future)) list(future::value(job$future)),
           error = function(e) list(e))
}

# The rows of `persons` in their order, run on the current plan. `save(at,
# rows)` gets the positions and rows of each chunk that came back.
runChunks <- function(persons, rowFun, args, progress, chunkSize = NULL,
                      save = function(at, rows) invisible()) {
  n <- length(persons)
  rows <- vector("list", n)
  if (n == 0L) return(rows)
  # A plan without a bound on its workers (a scheduler) gets 100 chunks at a time.
  workers <- future::nbrOfWorkers()
  workers <- max(1L, min(if (is.finite(workers)) workers else 100L, n))
  tick <- if (progress) progressr::progressor(steps = n)
  some <- persons[seq_len(min(n, 20L))]
  sizer <- chunkSizer(chunkSize, workers, as.numeric(utils::object.size(some)) / length(some))
  here <- inherits(future::plan(), "sequential")
  running <- list()
  on.exit(for (job in running) {
    if (inherits(job$future, "Future")) try(future::cancel(job$future), silent = TRUE)
  })
  nextPerson <- 1L
  while (nextPerson <= n || length(running)) {
    while (nextPerson <= n && length(running) < workers) {
      at <- seq(nextPerson, length.out = sizer$size(n - nextPerson + 1L))
      nextPerson <- max(at) + 1L
      running[[length(running) + 1L]] <- launchChunk(persons[at], at, rowFun, args, tick, here)
    }
    outcomes <- lapply(running, chunkOutcome)
    done <- !vapply(outcomes, is.null, TRUE)
    if (!any(done)) {
      Sys.sleep(0.01)
      next
    }
    for (i in which(done)) {
      job <- running[[i]]
      out <- outcomes[[i]][[1]]
      if (inherits(out, "error")) {
        rows[job$at] <- list(chunkFailure(out))
      } else {
        rows[job$at] <- out$rows
        sizer$record(length(job$at), out$seconds, proc.time()[["elapsed"]] - job$started)
        save(job$at, out$rows)
      }
    }
    running <- running[!done]
  }
  rows
}
