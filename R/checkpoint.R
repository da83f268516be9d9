# The checkpoint file of a cohort run: a header record that names the persons
# and arguments of the run, then one record per finished chunk. Records are
# only ever appended, each framed by a marker, its length and the MD5 of its
# bytes, so a write cut short leaves a torn last record that reading drops.

recordMarker <- charToRaw("TWCK")
recordHead <- 40L  # marker, length (4 bytes), MD5 (32 hex characters)

frameRecord <- function(x) {
  payload <- serialize(x, NULL, xdr = TRUE)
  c(recordMarker, writeBin(length(payload), raw(), size = 4L, endian = "little"),
    charToRaw(digest::digest(payload, "md5", serialize = FALSE)), payload)
}

# The intact records at the start of `bytes`, and how many bytes they span.
readRecords <- function(bytes) {
  records <- list()
  at <- 0L
  while (length(bytes) - at >= recordHead) {
    lead <- bytes[at + seq_len(recordHead)]
    if (!identical(lead[1:4], recordMarker)) break
    size <- readBin(lead[5:8], "integer", size = 4L, endian = "little")
    if (is.na(size) || size < 0L || length(bytes) - at - recordHead < size) break
    payload <- bytes[at + recordHead + seq_len(size)]
    md5 <- charToRaw(digest::digest(payload, "md5", serialize = FALSE))
    if (!identical(md5, lead[9:40])) break
    record <- tryCatch(unserialize(payload), error = function(e) NULL)
    if (is.null(record)) break
    records[[length(records) + 1L]] <- record
    at <- at + recordHead + size
  }
  list(records = records, size = at)
}

# Written to a temporary file beside `path` and renamed onto it, so that `path`
# holds either its old bytes or all of the new ones.
replaceFile <- function(path, bytes) {
  tmp <- tempfile(".checkpoint-", tmpdir = dirname(path))
  on.exit(unlink(tmp))
  writeBin(bytes, tmp)
  if (!file.rename(tmp, path)) stop("cannot write the checkpoint file ", path)
}

runFingerprint <- function(persons, args) {
  digest::digest(list(persons = persons, args = args), "xxhash64")
}

# Opens the checkpoint at `path` for a run of `n` persons: a new file gets the
# header; an existing one must be of the same run, loses a torn last record
# and gives back its rows. `save(at, rows)` appends the rows of the persons at
# positions `at`.
openCheckpoint <- function(path, n, fingerprint) {
  header <- list(file = "tarnwick cohort checkpoint", version = 1L, persons = n,
                 fingerprint = fingerprint)
  rows <- vector("list", n)
  size <- if (file.exists(path)) file.size(path) else 0
  if (size == 0) {
    replaceFile(path, frameRecord(header))
  } else {
    read <- readRecords(readBin(path, "raw", size))
    first <- if (length(read$records)) read$records[[1]]
    if (!is.list(first) || !identical(first$file, header$file)) {
      inputError("`checkpoint` is not a checkpoint file of runCohort: ", path)
    }
    if (!identical(first[c("persons", "fingerprint")], header[c("persons", "fingerprint")])) {
      inputError("`checkpoint` holds a run of other persons or arguments: ", path)
    }
    for (record in read$records[-1]) rows[record$at] <- record$rows
    if (read$size < size) replaceFile(path, readBin(path, "raw", read$size))
  }
  list(rows = rows, save = function(at, chunkRows) {
    con <- file(path, "ab")
    on.exit(close(con))
    writeBin(frameRecord(list(at = at, rows = chunkRows)), con)
  })
}
