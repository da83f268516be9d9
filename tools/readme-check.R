# Runs the README's R code and compares what it prints with the README's #> lines:
#
#   Rscript tools/readme-check.R LIB [README]     (make readme; README: README.md)
#
# Every block fenced as ```r (or ``` r) runs, in order, in one knitr session with the
# package installed in LIB, unless the line before its fence is
# <!-- readme-check: skip -->. Each block is run without its #> lines and
# written back as knitr writes it (comment "#>", source and output collapsed);
# the block must come back as it stands, trailing spaces aside. Pictures are
# drawn but not compared. Fails on any difference, printing it.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
readme <- normalizePath(if (length(args) >= 2) args[2] else "README.md")
skipMark <- "<!-- readme-check: skip -->"

# The ```r blocks of a markdown text: their first and last lines (the fences
# excluded) and their lines.
rBlocks <- function(lines) {
  opens <- grep("^``` ?r$", lines)
  fences <- grep("^```", lines)
  lapply(opens, function(o) {
    close <- fences[fences > o][1]
    if (is.na(close)) stop("readme-check: the block at line ", o, " is not closed")
    list(line = o, skip = o > 1 && lines[o - 1] == skipMark,
         lines = lines[seq_len(close - o - 1) + o])
  })
}

lines <- readLines(readme)
blocks <- Filter(function(b) !b$skip, rBlocks(lines))
if (!length(blocks)) stop("readme-check: no ```r block to run in ", readme)

chunks <- unlist(lapply(seq_along(blocks), function(i) {
  code <- blocks[[i]]$lines
  c(sprintf("```{r readme-%d}", i), code[!grepl("^\\s*#>", code)], "```", "")
}))
work <- tempfile("readme-check")
dir.create(work)
old <- setwd(work)  # files the code writes land here
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", error = TRUE, fig.show = "hide",
                      fig.path = file.path(work, "figure-"))
started <- proc.time()[["elapsed"]]
knitted <- strsplit(knitr::knit(text = chunks, quiet = TRUE, envir = globalenv()), "\n")[[1]]
setwd(old)
got <- rBlocks(knitted)

trimmed <- function(x) sub("[[:space:]]+$", "", x)
failed <- 0L
if (length(got) != length(blocks)) {
  stop("readme-check: ", length(blocks), " blocks run, ", length(got), " written back")
}
for (i in seq_along(blocks)) {
  want <- trimmed(blocks[[i]]$lines)
  have <- trimmed(got[[i]]$lines)
  if (identical(want, have)) next
  failed <- failed + 1L
  files <- file.path(work, sprintf(c("readme-%d.md", "knitted-%d.md"), i))
  writeLines(want, files[1])
  writeLines(have, files[2])
  cat(sprintf("%s, block at line %d: the code prints otherwise\n", basename(readme), blocks[[i]]$line))
  system2("diff", c("-u", "--label", basename(readme), "--label", "printed", files))
}
cat(sprintf("readme-check: %d blocks run in %.0f s, %d differ\n", length(blocks),
            proc.time()[["elapsed"]] - started, failed))
quit(save = "no", status = if (failed) 1 else 0)
