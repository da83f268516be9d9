# Checks the package's R files: no file calls a function of a file that calls
# it back (directly or round a longer loop), and no function assigns to a name
# of a function of base R's attached packages, at any depth. Prints what it
# finds and ends with status 1 when it finds anything.
# Usage: Rscript tools/call-graph.R [directory of R files, default R]
rFiles <- function(dir) sort(list.files(dir, pattern = "[.][Rr]$", full.names = TRUE))

# The functions each file defines at top level, by name.
fileFunctions <- function(file) {
  env <- new.env()
  sys.source(file, envir = env, keep.source = FALSE, toplevel.env = env)
  Filter(is.function, as.list(env, all.names = TRUE))
}

# The files each file calls into: the other files defining a global its
# functions use.
callGraph <- function(defs) {
  owner <- unlist(lapply(names(defs), function(f) stats::setNames(rep(f, length(defs[[f]])),
                                                                   names(defs[[f]]))))
  lapply(defs, function(fns) {
    used <- unique(unlist(lapply(fns, codetools::findGlobals), use.names = FALSE))
    setdiff(unique(owner[intersect(used, names(owner))]), NA)
  })
}

# The loops of the graph: each file that reaches itself, with the way round.
callLoops <- function(graph) {
  loops <- character()
  for (start in names(graph)) {
    seen <- character()
    path <- list(start)
    queue <- list(list(node = start, path = start))
    while (length(queue)) {
      item <- queue[[1]]
      queue <- queue[-1]
      for (to in setdiff(graph[[item$node]], item$node)) {
        if (to == start) {
          loops <- c(loops, paste(c(item$path, start), collapse = " -> "))
        } else if (!to %in% seen) {
          seen <- c(seen, to)
          queue[[length(queue) + 1]] <- list(node = to, path = c(item$path, to))
        }
      }
    }
  }
  unique(loops)
}

# Names given a value inside a function body, at any depth: assignments,
# and loop variables.
assignedNames <- function(expr) {
  if (!is.call(expr)) return(character())
  head <- expr[[1]]
  own <- character()
  if (is.name(head)) {
    op <- as.character(head)
    if (op %in% c("<-", "=", "<<-") && is.name(expr[[2]])) own <- as.character(expr[[2]])
    if (op == "for") own <- as.character(expr[[2]])
  }
  c(own, unlist(lapply(as.list(expr)[-1], function(e) {
    if (missing(e)) character() else assignedNames(e)
  }), use.names = FALSE))
}

baseFunctionNames <- function() {
  pkgs <- c("base", "stats", "utils")
  unique(unlist(lapply(pkgs, function(p) {
    ns <- asNamespace(p)
    Filter(function(n) is.function(get(n, envir = ns)), getNamespaceExports(p))
  })))
}

shadowedNames <- function(defs) {
  base <- baseFunctionNames()
  out <- character()
  for (file in names(defs)) {
    for (fn in names(defs[[file]])) {
      f <- defs[[file]][[fn]]
      # an argument given a new value shadows nothing new
      hit <- setdiff(intersect(assignedNames(body(f)), base), names(formals(f)))
      if (length(hit)) out <- c(out, sprintf("%s: %s() assigns %s", basename(file), fn,
                                             paste(hit, collapse = ", ")))
    }
  }
  out
}

args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1] else "R"
files <- rFiles(dir)
defs <- stats::setNames(lapply(files, fileFunctions), basename(files))
loops <- callLoops(callGraph(defs))
shadowed <- shadowedNames(defs)
if (length(loops)) cat("files that call back a file they call:", loops, sep = "\n  ")
if (length(shadowed)) cat("base names shadowed:", shadowed, sep = "\n  ")
if (length(loops) || length(shadowed)) quit(save = "no", status = 1)
cat(sprintf("call graph: %d R files, no loop; no base name shadowed\n", length(files)))
