# The checkpoint file of a cohort run: a header record that names the persons
# and arguments of the run, then one record per finished chunk. Records are
# only ever appended, each framed by a marker, its length and the MD5 of its
# bytes, so a write cut short leaves a torn record that reading skips. One run
# at a time holds the file, through an exclusive lock on a file beside it.

recordMarker <- charToRaw("TWCK")
recordHead <- 40L  # marker, length (4 bytes), MD5 (32 hex characters)

frameRecord <- function(x) {
  payload <- serialize(x, NULL, xdr = TRUE)
  c(recordMarker, writeBin(length(payload), raw(), size = 4L, endian = "little"),
    charToRaw(digest::digest(payload, "md5", serialize = FALSE)), payload)
}

# The record framed at offset `at` of `bytes` and its length in bytes, or NULL
# when none is intact there.
recordAt <- function(bytes, at) {
  if (length(bytes) - at < recordHead) return(NULL)
  lead <- bytes[at + seq_len(recordHead)]
  if (!identical(lead[1:4], recordMarker)) return(NULL)
  size <- readBin(lead[5:8], "integer", size = 4L, endian = "little")
  if (is.na(size) || size < 0L || length(bytes) - at - recordHead < size) return(NULL)
  payload <- bytes[at + recordHead + seq_len(size)]
  md5 <- charToRaw(digest::digest(payload, "md5", serialize = FALSE))
  if (!identical(md5, lead[9:40])) return(NULL)
  record <- tryCatch(unserialize(payload), error = function(e) NULL)
  if (is.null(record)) return(NULL)
  list(record = record, length = recordHead + size)
}

# The intact records of `bytes` in their order, and how many bytes they span.
# Past a torn record, reading resumes at the next marker: the checksum tells a
# real record from marker bytes inside a payload.
readRecords <- function(bytes) {
  records <- list()
  at <- 0L
  size <- 0
  while (at < length(bytes)) {
    found <- recordAt(bytes, at)
    if (is.null(found)) {
      if (!length(records)) break  # a torn header: not a checkpoint
      at <- grepRaw(recordMarker, bytes, offset = at + 2L, fixed = TRUE) - 1L
      if (!length(at)) break
      next
    }
    records[[length(records) + 1L]] <- found$record
    at <- at + found$length
    size <- size + found$length
  }
  list(records = records, size = size)
}

# Writes `bytes` to the connection opened by `open()`, with the write and the
# close checked: R reports a full disk only as a warning, and only when the
# connection is closed (flush() would drop the failed buffer without one).
writeChecked <- function(open, bytes) {
  out <- heldWarnings({
    con <- open()
    ok <- FALSE
    on.exit(if (!ok) close(con))
    writeBin(bytes, con)
    ok <- TRUE
    close(con)
  })
  if (inherits(out$value, "error")) stop(out$value)
  if (length(out$warnings)) stop(paste(warningTexts(out$warnings), collapse = "; "), call. = FALSE)
  invisible()
}

# `path` gets exactly `bytes`: written to a temporary file in its directory,
# read back, and only then renamed onto it, so that `path` holds either its
# old bytes or all of the new ones. The error of a failure, or NULL.
replaceFile <- function(path, bytes) {
  tmp <- tempfile(".checkpoint-", tmpdir = dirname(path))
  on.exit(unlink(tmp))
  tryCatch({
    writeChecked(function() file(tmp, "wb"), bytes)
    if (!identical(readBin(tmp, "raw", length(bytes) + 1L), bytes)) {
      stop("the copy read back differs from what was written")
    }
    if (!file.rename(tmp, path)) stop("cannot rename ", tmp)
    NULL
  }, error = function(e) e)
}

checkpointError <- function(...) {
  stop(classedCondition("error", paste0(...), "tarnwick_checkpoint_error"))
}

# The arguments in force for every person, whether given or left at their
# defaults, as one value: `level = 0.95` and no `level` are the same run.
# Defaults that read the person (its interval, its `within`) stay per person.
runFingerprint <- function(persons, args) {
  defaults <- Filter(function(a) !is.call(a) && !is.name(a), formals(summarisePosterior))
  defaults$person <- NULL
  full <- utils::modifyList(defaults, args, keep.null = TRUE)
  full <- lapply(full[order(names(full))], function(a) if (is.numeric(a)) as.numeric(a) else a)
  digest::digest(list(persons = persons, args = full), "xxhash64")
}

# Takes the lock of the checkpoint at `path` or stops: a directory that is
# missing or not writable is an input error naming it, found before any work.
lockCheckpoint <- function(path) {
  folder <- dirname(path)
  if (!dir.exists(folder)) inputError("`checkpoint` is in a directory that does not exist: ", folder)
  lock <- tryCatch(filelock::lock(paste0(path, ".lock"), timeout = 0), error = function(e) e)
  if (inherits(lock, "error") || (file.exists(path) && file.access(path, 2L) != 0L)) {
    inputError("`checkpoint` cannot be written: ", path,
               if (inherits(lock, "error")) paste0(" (", conditionMessage(lock), ")"))
  }
  if (is.null(lock)) {
    inputError("`checkpoint` is in use by another run of runCohort (its lock file ", path,
               ".lock is held): ", path)
  }
  lock
}

# Opens the checkpoint at `path` for a run of `n` persons and locks it: a new
# file gets the header; an existing one must be of the same run, is rewritten
# without its torn records and gives back its rows. `save(at, rows)` appends
# the rows of the persons at positions `at`; a failed append stops the run,
# saying how many persons the file holds. `close()` releases the lock.
openCheckpoint <- function(path, n, fingerprint) {
  lock <- lockCheckpoint(path)
  release <- function() filelock::unlock(lock)
  header <- list(file = "tarnwick cohort checkpoint", version = 1L, persons = n,
                 fingerprint = fingerprint)
  rows <- vector("list", n)
  size <- if (file.exists(path)) file.size(path) else 0
  if (size == 0) {
    failed <- replaceFile(path, frameRecord(header))
    if (!is.null(failed)) {
      release()
      inputError("`checkpoint` cannot be written: ", path, " (", conditionMessage(failed), ")")
    }
  } else {
    read <- readRecords(readBin(path, "raw", size))
    first <- if (length(read$records)) read$records[[1]]
    if (!is.list(first) || !identical(first$file, header$file)) {
      release()
      inputError("`checkpoint` is not a checkpoint file of runCohort: ", path)
    }
    if (!identical(first[c("persons", "fingerprint")], header[c("persons", "fingerprint")])) {
      release()
      inputError("`checkpoint` holds a run of other persons or arguments: ", path)
    }
    for (record in read$records[-1]) rows[record$at] <- record$rows
    # Without its torn records if that can be written; else as it is, since
    # reading skips them and appending after them is safe.
    if (read$size < size) replaceFile(path, do.call(c, lapply(read$records, frameRecord)))
  }
  saved <- sum(!vapply(rows, is.null, TRUE))
  saveRows <- function(at, chunkRows) {
    record <- frameRecord(list(at = at, rows = chunkRows))
    before <- file.size(path)
    failed <- tryCatch(writeChecked(function() file(path, "ab"), record), error = function(e) e)
    if (is.null(failed) && !identical(file.size(path), before + length(record))) {
      failed <- simpleError("the file did not grow by the record")
    }
    if (!is.null(failed)) {
      checkpointError("cannot append to the checkpoint ", path, " (", conditionMessage(failed),
                      "); ", saved, " of ", n, " persons are saved in it, and a run with the ",
                      "same file once it can be written runs the others")
    }
    saved <<- saved + length(at)
  }
  list(rows = rows, save = saveRows, close = release)
}
