# Bad-input campaign against the six registered routines and the engine's log
# weight and summaries.
#
#   Rscript tools/fuzz.R --lib=LIB [--calls=20000] [--seed=N] [--workers=4]
#                        [--timeout=60] [--out=DIR] [--top=N]
#
# Each call takes a valid person, spoils one or two arguments (wrong R types,
# NULL, lengths 0 and 2, NA, NaN, +-Inf, empty and mismatched matrices, lists
# and data frames with missing, duplicated, misspelled or retyped elements,
# bad column positions, huge sizes) and runs in a forked child, so that a
# crash (or a sanitizer abort) is seen and counted. A call must end in a value
# of the routine's result shape or in an error whose message and class are in
# the table of the library's own texts; its arguments, compared bitwise with a
# deep copy, must be unchanged. Failing cases are saved with saveRDS in --out.
# Exit status 0 only when there is no crash, hang, changed input, unknown
# message or malformed value.

opts <- list(lib = NA_character_, calls = "20000", seed = NA_character_, workers = "4",
             timeout = "60", out = "", top = "0")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- regmatches(a, regexec("^--([a-z]+)=(.*)$", a))[[1]]
  if (length(kv) != 3 || !kv[2] %in% names(opts)) stop("fuzz: unknown argument ", a)
  opts[[kv[2]]] <- kv[3]
}
if (is.na(opts$lib)) stop("fuzz: --lib=LIB is required")
n_calls <- as.integer(opts$calls)
seed <- if (is.na(opts$seed)) as.integer(Sys.time()) %% 100000L else as.integer(opts$seed)
n_workers <- max(1L, as.integer(opts$workers))
time_limit <- as.numeric(opts$timeout)
# Not under tempdir(): R removes that directory when a forked child crashes.
out_dir <- if (nzchar(opts$out)) opts$out else
  file.path(dirname(tempdir()), sprintf("tarnwick-fuzz-%d", Sys.getpid()))
top <- as.integer(opts$top)  # distinct messages listed; 0 lists all
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# No routine is called in this process before the workers fork.
.libPaths(c(opts$lib, .libPaths()))
suppressPackageStartupMessages(library(tarnwick))
library(parallel)

# ---- fixtures ---------------------------------------------------------------

source(file.path("tests", "testthat", "helper-fixtures.R"), local = TRUE)
persons <- list(bundled = bundled_person()[model_inputs], layout = layout_person())
# Rows of the viral-load and CD4 blocks of each person: a zero-row template with
# 2^31 - 1 columns is only safe where the other block has 3 or more rows, so that
# the stacked design fails the 32-bit size check instead of allocating.
block_rows <- list(bundled = c(vl = 6, cd4 = 10), layout = c(vl = 2, cd4 = 3))

routines <- c("_tarnwick_Lspline", "_tarnwick_GetLogMVNPdf", "_tarnwick_PostW",
              "_tarnwick_VPostW", "_tarnwick_IntegratePostW", "_tarnwick_IntegrateMeanPostW",
              "_tarnwick_LogPostW", "_tarnwick_SummarisePosterior")
lead_args <- list(`_tarnwick_PostW` = "w", `_tarnwick_VPostW` = "ws",
                  `_tarnwick_LogPostW` = "ws",
                  `_tarnwick_SummarisePosterior` = c("lower", "upper", "within", "probs", "relTol",
                                    "tailFrom"),
                  `_tarnwick_IntegratePostW` = c("lower", "upper"),
                  `_tarnwick_IntegrateMeanPostW` = c("lower", "upper"))
kind_of <- c(w = "scalar", within = "vector", censored = "vector", probs = "vector",
             relTol = "scalar", tailFrom = "scalar", lower = "scalar", upper = "scalar", priorOffset = "scalar",
             priorShape = "scalar", ws = "vector", y = "vector", values = "vector",
             knots = "vector", x = "vector", mu = "vector", priorDesign = "matrix",
             priorCoef = "matrix", beta = "matrix", reCov = "matrix", residCov = "matrix",
             sigma = "matrix", cd4Spec = "spec", vlSpec = "spec", reSpec = "spec",
             cd4Data = "data", vlData = "data", reData = "data")

# ---- value pools ------------------------------------------------------------

huge <- .Machine$integer.max
# Symbols and calls must stay data: evaluating one of these is a fault.
evaluated <- quote(stop("a language argument was evaluated"))
any_values <- list(
  NULL, numeric(0), integer(0), logical(0), character(0), c(1, 2), 1:2, NA, NA_real_,
  NA_integer_, NaN, Inf, -Inf, -0, 0, 1, 2.5, -1, 1e300, -1e300, 5e-324, "a", c("a", "b"),
  TRUE, FALSE, 1L, -1L, huge, 1:10, 1i, as.raw(1), list(), list(1), list(a = 1),
  data.frame(), data.frame(a = 1:2), matrix(0, 0, 0), matrix(numeric(0), 0, 3),
  matrix(numeric(0), 3, 0), matrix(1:6, 2), matrix("a"), matrix(1i), matrix(as.raw(1)),
  matrix(list(1, 2), 1), array(1, c(1, 1, 1)), factor(c("a", "b")), c(a = 1, b = 2),
  function(x) x, quote(x), evaluated, quote(-1), y ~ x, expression(1), pairlist(a = 1),
  new.env(), compiler::compile(quote(stop("byte code was evaluated"))),
  structure(c(DTime = 1), class = "data.frame"), structure(new.env(), class = "data.frame"),
  structure(quote(f(1)), class = "data.frame"), structure(list(1, 2), class = "data.frame"),
  structure(list(), class = "data.frame"), structure(list(1), class = "foo"))
scalar_values <- list(
  NaN, NA_real_, NA, Inf, -Inf, -0, 0, 1e300, -1e300, 5e-324, 1e-300, 1e15, -1e15, 2L,
  TRUE, as.raw(3), 3+4i, NULL, numeric(0), c(0, 1), "1", list(1), matrix(1), 12)
vector_values <- list(
  numeric(0), NA_real_, c(NaN, 1), c(Inf, -Inf), rep(1e300, 3), 1:5, c(TRUE, FALSE),
  as.raw(1:3), c(1+1i, 2), seq(-50, 50, length.out = 41), rep(0, 400), matrix(1:4, 2),
  c(a = 1), factor("z"), letters[1:3], list(1, 2), NULL)
matrix_values <- function() list(
  matrix(0, 0, 0), matrix(numeric(0), 0, 4), matrix(numeric(0), 4, 0), matrix(1),
  matrix(NA_real_, 1, 4), matrix(NaN, 4, 1), matrix(Inf, 2, 2), matrix(1:6, 2, 3),
  matrix(TRUE, 3, 3), diag(2), diag(16), -diag(16), diag(c(1, 0, 1)), diag(400),
  matrix(rnorm(16 * 16), 16), matrix(1, 16, 16), matrix(1, 1, 3), matrix(1, 2, 3),
  matrix(1, 3, 1), matrix(1, 51, 2), matrix(1, 50, 1), matrix(1, 5, 5), matrix(1, 5, 4),
  matrix(1, 4, 5), matrix(numeric(0), 0, huge), matrix(numeric(0), huge, 0),
  array(1, c(2, 2, 2)), 1:4, c(1, 2), NULL, "a", matrix("a", 2, 2), matrix(1i, 2, 2),
  matrix(list(1), 1, 1), structure(diag(3), dimnames = list(letters[1:3], NULL)))
position_values <- list(
  0, -1, NA, NA_integer_, NaN, Inf, -Inf, 0.5, 1.9, 2.9, 1e10, huge, 2^32, 2^32 + 1,
  4294967295, -0, numeric(0), integer(0), c(1, 1), c(2, 2, 2, 2, 2), 1:30, "1", list(1),
  TRUE, NULL, matrix(2), as.raw(2), 1+0i, factor(2))
column_values <- function(n) list(
  numeric(0), rep(1, n + 1), rep(1, max(n - 1, 0)), rep(NA_real_, n), rep(NaN, n),
  rep(Inf, n), rep(-Inf, n), rep(-1e300, n), rep(-0.013, n), seq_len(n), rep(TRUE, n),
  rep("a", n), factor(rep("a", n)), as.list(rep(1, n)), NULL, matrix(1, n, 2),
  rep(1e300, n), rep(0, n))

# ---- mutations --------------------------------------------------------------

pick <- function(xs) xs[[sample.int(length(xs), 1L)]]

misspell <- function(name) {
  switch(sample.int(4L, 1L), toupper(name), paste0(name, " "), substring(name, 2),
         paste0(substring(name, 1, 1), toupper(substring(name, 2, 2)), substring(name, 3)))
}

mutate_spec <- function(spec, person) {
  nm <- names(spec)
  i <- sample.int(length(spec), 1L)
  elem_value <- function() {
    if (nm[i] == "dm") {
      vals <- matrix_values()
      if (person == "layout") vals <- Filter(function(v) is.null(dim(v)) ||
                                               !identical(dim(v), c(0L, huge)), vals)
      pick(c(vals, list(spec$dm[0, , drop = FALSE], spec$dm[, 0, drop = FALSE],
                        spec$dm[-1, , drop = FALSE], as.data.frame(spec$dm),
                        c(spec$dm), spec$dm[rep(1, 400), , drop = FALSE])))
    } else pick(c(position_values, list(spec[[i]] + 1, spec[[i]] - 1, rev(spec[[i]]),
                                         spec[[i]][-1], c(spec[[i]], spec[[i]]))))
  }
  switch(sample.int(9L, 1L),
    spec[-i],                                                     # missing element
    { names(spec)[i] <- misspell(nm[i]); spec },                  # misspelled name
    { spec[i] <- list(elem_value()); spec },                      # wrong value
    { spec[i] <- list(elem_value()); spec },
    { dup <- spec[i]; dup[1] <- list(elem_value()); c(dup, spec) },  # bad duplicate first
    c(spec, spec[i]),                                             # harmless duplicate last
    unname(spec),                                                 # no names
    { names(spec)[i] <- NA; spec },
    pick(list(unlist(spec), as.data.frame(lapply(spec, function(e) e[1])),
              structure(spec, class = "data.frame"), spec[0], NULL, new.env(),
              list2env(spec), pick(any_values))))
}

mutate_data <- function(data) {
  nm <- names(data)
  i <- sample.int(length(data), 1L)
  n <- nrow(data)
  cols <- as.list(data)
  frame <- function(cols, n) structure(cols, class = "data.frame", row.names = seq_len(n))
  switch(sample.int(9L, 1L),
    data[-i],                                                     # missing column
    { names(data)[i] <- misspell(nm[i]); data },
    { cols[i] <- list(pick(column_values(n))); frame(cols, n) },  # retyped or ragged column
    { cols[i] <- list(pick(column_values(n))); frame(cols, n) },
    { dup <- cols[i]; dup[1] <- list(pick(column_values(n))); frame(c(dup, cols), n) },
    data[0, , drop = FALSE],                                      # zero rows
    cols,                                                         # plain list
    frame(unname(cols), n),
    pick(list(as.matrix(data), unlist(cols), data.frame(), structure(unlist(cols),
              class = "data.frame"), data[rep(1, 3), ], NULL, list(), "DTime",
              list2env(cols), pick(any_values))))
}

mutate <- function(name, value, person) {
  if (runif(1) < 0.15) return(pick(any_values))
  switch(kind_of[[name]],
    scalar = pick(scalar_values),
    vector = pick(c(vector_values, list(value[-1], c(value, 1), rev(value),
                                        value[0], as.integer(value)))),
    matrix = pick(c(matrix_values(), list(t(value), value[, 0, drop = FALSE],
                                          value[0, , drop = FALSE], c(value),
                                          value[-1, , drop = FALSE], -value))),
    spec = mutate_spec(value, person),
    data = mutate_data(value))
}

valid_args <- function(routine, person) {
  p <- persons[[person]]
  switch(routine,
    `_tarnwick_Lspline` = list(values = pick(list(c(10, 30, 50), numeric(0), c(NA, 1))),
                               knots = pick(list(c(25, 35, 45), 16, c(16, 22)))),
    `_tarnwick_GetLogMVNPdf` = list(x = p$y, mu = rev(p$y), sigma = p$residCov),
    `_tarnwick_PostW` = c(list(w = 0.5), p),
    `_tarnwick_VPostW` = c(list(ws = c(0, 1.5, 6)), p),
    `_tarnwick_LogPostW` = c(list(ws = c(0, 1.5, 6)), p, list(censored = censored_flags(person))),
    `_tarnwick_SummarisePosterior` = c(list(lower = 0, upper = pick(list(1, 12)),
                                            within = pick(list(numeric(0), c(0, 2))),
                                            probs = c(0.5, 0.025, 0.975), relTol = 1e-8,
                                            tailFrom = 0.99), p,
                                       list(censored = censored_flags(person))),
    c(list(lower = 0, upper = pick(list(1, 12))), p))
}

# No viral load censored, one, or (for the bundled person) three: the three
# paths of the censored likelihood.
censored_flags <- function(person) {
  n <- block_rows[[person]][["vl"]]
  pick(list(logical(0), rep(FALSE, n), seq_len(n) == n, seq_len(n) %in% c(1, 3, n)))
}

draw_case <- function() {
  routine <- sample(routines, 1L)
  person <- sample(names(persons), 1L)
  args <- valid_args(routine, person)
  n_bad <- sample(0:2, 1L, prob = c(0.04, 0.81, 0.15))
  spoiled <- sample(names(args), n_bad)
  for (name in spoiled)
    args[name] <- list(mutate(name, args[[name]], person))
  list(routine = routine, person = person, args = args, spoiled = spoiled)
}

# ---- oracle -----------------------------------------------------------------

dims <- "\\d+x\\d+ and \\d+x\\d+$"
cpp_texts <- list(
  list("^Expecting a single value: \\[extent=\\d+\\]\\.$", "Rcpp::not_compatible"),
  list("^Not compatible with requested type: \\[type=[a-zA-Z]+; target=double\\]\\.$",
       "Rcpp::not_compatible"),
  list("^Not compatible with requested type: \\[type=[a-zA-Z]+; target=list\\]\\.$",
       "Rcpp::not_compatible"),
  list("^Not compatible with requested type: \\[type=[a-zA-Z]+; target=logical\\]\\.$",
       "Rcpp::not_compatible"),
  list("^Not a matrix\\.$", "Rcpp::not_a_matrix"),
  list("^Object was created without names\\.$", "Rcpp::index_out_of_bounds"),
  list("^Index out of bounds: \\[index='.*'\\]\\.$", "Rcpp::index_out_of_bounds"),
  list("^Mat::elem\\(\\): index out of bounds$", "std::out_of_range"),
  list(paste0("^Mat::elem\\(\\): incompatible matrix dimensions: ", dims), "std::logic_error"),
  list("^each_col\\(\\): incompatible size; expected \\d+x1, got \\d+x\\d+$", "std::logic_error"),
  list(paste0("^element-wise multiplication: incompatible matrix dimensions: ", dims),
       "std::logic_error"),
  list(paste0("^matrix multiplication: incompatible matrix dimensions: ", dims),
       "std::logic_error"),
  list(paste0("^addition: incompatible matrix dimensions: ", dims), "std::logic_error"),
  list(paste0("^subtraction: incompatible matrix dimensions: ", dims), "std::logic_error"),
  list("^Mat::operator\\(\\): index out of bounds$", "std::out_of_range"),
  list("^as_scalar\\(\\): expected 1x1 matrix; got \\d+x\\d+$", "std::out_of_range"),
  list("^Mat::init\\(\\): requested size is not compatible with column vector layout$",
       "std::logic_error"),
  list("^Mat::init\\(\\): requested size is too large; suggest to enable ARMA_64BIT_WORD$",
       "std::logic_error"),
  list("^chol\\(\\): given matrix must be square sized$", "std::logic_error"),
  list("^chol\\(\\): decomposition failed$", "std::runtime_error"),
  list(paste0("^GetLogMVNPdf\\(\\): incompatible matrix dimensions: ", dims), "std::logic_error"),
  list("^Lspline\\(\\): 'knots' must hold at least one knot$", "std::invalid_argument"),
  list("^Lspline\\(\\): too many values or knots for a matrix$", "std::length_error"),
  list("^integration limit 'lower' is NaN$", "std::invalid_argument"),
  list("^integration limit 'upper' is NaN$", "std::invalid_argument"),
  # The engine's own refusals of inputs it cannot take.
  list(paste0("^(.* has a non-finite (value|entry)|",
              "[a-zA-Z0-9]+\\$dm has a non-finite value in column \\d+, which enters the design|",
              "[a-zA-Z0-9]+\\$[a-zA-Z]+(\\[\\d+\\])? is (\\d+, but the [-a-zA-Z0-9]+ template has ",
              "\\d+ columns?|no column position of the [-a-zA-Z0-9]+ template \\(1 to \\d+\\))|",
              "[a-zA-Z0-9]+\\$[a-zA-Z]+ has \\d+ positions?; the write needs \\d+|",
              "[a-zA-Z0-9]+\\$[a-zA-Z]+ has \\d+ values?, but the [-a-zA-Z0-9]+ template has \\d+ rows?|",
              "the (random-effects|residual) covariance (is not symmetric|must be square|",
              "is not positive semi-definite|cannot be decomposed)|",
              "a residual variance is not positive and finite|",
              "priorDesign \\(\\d+x\\d+\\) and priorCoef \\(\\d+x\\d+\\) do not make a ",
              "prior linear predictor|beta is \\d+x\\d+ for designs of \\d+x\\d+ and \\d+x\\d+|",
              "reCov is \\d+x\\d+ for a random-effects design of \\d+x\\d+|",
              "y, the random-effects design and residCov do not all have the \\d+ measurements ",
              "of the designs|.* is not finite|censored has \\d+ flags for \\d+ viral loads|",
              "censored has NA at position \\d+|the residual covariance is not positive definite|",
              "priorShape is .*; it must be above 0|",
              "censored must be logical \\(TRUE or FALSE\\), not [A-Za-z.]+|",
              "'lower' must be at least .* for this person: a smaller shift (puts the infection ",
              "after the measurement at time .* since diagnosis|makes priorOffset \\+ w, .* \\+ w, ",
              "negative))$"), "std::invalid_argument"),
  # Valid persons beyond the engine.
  list(paste0("^(too many measurements for 32-bit LAPACK indices|more than 1000 censored ",
              "values: their normal probability takes at most 1000)$"),
       "tarnwick::Unrepresentable"),
  list(paste0("^mvtdst failed \\(inform \\d+\\): the conditional covariance of the censored ",
              "values is not usable$"), "std::runtime_error"),
  # shifts so far out (an upper of 1e15) that the censored values' mean is not finite
  list("^the censored values' conditional distribution is not usable$", "std::runtime_error"),
  list(paste0("^('lower' and 'upper' must be finite with lower < upper|",
              "'relTol' must be positive|'within' must be empty or of length 2|",
              "'within' must be ordered and not NaN|'probs' must lie in \\[0, 1\\]|",
              "'tailFrom' must be finite or NA)$"),
       "std::invalid_argument"))
# R's own errors from as.list and as.data.frame: plain R conditions.
r_texts <- c("^cannot coerce ", "^arguments imply differing number of rows: ",
             "^cannot unclass an environment$")

classify <- function(err) {
  if (is.null(err)) return(list(label = "value", ok = TRUE))
  for (t in cpp_texts) if (grepl(t[[1]], err$message)) {
    want <- c(t[[2]], "C++Error", "error", "condition")
    return(list(label = t[[1]], ok = identical(err$class, want)))
  }
  for (t in r_texts) if (grepl(t, err$message))
    return(list(label = t, ok = !"C++Error" %in% err$class && "error" %in% err$class))
  list(label = "unknown", ok = FALSE)
}

result_ok <- function(routine, args, value) {
  switch(routine,
    `_tarnwick_Lspline` = is.double(value) && is.matrix(value) && is.null(dimnames(value)) &&
      identical(dim(value), c(length(args$values), length(args$knots) + 1L)),
    `_tarnwick_VPostW` = is.double(value) && is.null(attributes(value)) &&
      length(value) == length(args$ws),
    `_tarnwick_LogPostW` = is.double(value) && length(value) == length(args$ws) &&
      (is.null(attributes(value)) || (identical(names(attributes(value)), "relError") &&
                                        length(attr(value, "relError")) == length(value))),
    `_tarnwick_SummarisePosterior` = is.list(value) && is.double(value$logNormConst) &&
      length(value$quantiles) == length(args$probs),
    `_tarnwick_IntegratePostW` = , `_tarnwick_IntegrateMeanPostW` =
      is.list(value) && identical(names(value), c("value", "errorEstimate", "errorCode")) &&
      identical(names(attributes(value)), "names") && is.double(value$value) &&
      is.double(value$errorEstimate) && is.integer(value$errorCode) &&
      all(lengths(value) == 1L),
    is.double(value) && length(value) == 1L && is.null(attributes(value)))
}

# ---- one call, in a child ---------------------------------------------------

# Comparable form: environments by content and closures by their code, since a
# deep copy of either is a new object.
freeze <- function(x, depth = 0L) {
  if (is.environment(x))
    return(if (depth > 4L) "env" else
      list(env = lapply(as.list.environment(x, all.names = TRUE, sorted = TRUE), freeze,
                        depth + 1L)))
  if (is.function(x)) return(list(fun = deparse(x)))
  if (is.list(x) && !is.pairlist(x)) {
    a <- attributes(x)
    x <- lapply(x, freeze, depth + 1L)
    attributes(x) <- a
  }
  x
}

one_call <- function(routine, args) {
  before <- freeze(unserialize(serialize(args, NULL)))
  warned <- character()
  console <- character()
  con <- textConnection("console", "w", local = TRUE)
  sink(con, type = "message")
  err <- NULL
  value <- withCallingHandlers(
    tryCatch(do.call(.Call, c(list(routine), args, list(PACKAGE = "tarnwick")), quote = TRUE),
             error = function(e) {
               err <<- list(message = conditionMessage(e), class = class(e))
               NULL
             }),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  sink(type = "message")
  close(con)
  list(err = err, shape_ok = is.null(err) && result_ok(routine, args, value),
       same = identical(freeze(args), before, num.eq = FALSE, single.NA = FALSE,
                        attrib.as.set = FALSE),
       warned = warned, console = console[nzchar(console)])
}

# Runs one case in a forked child; NULL result means the child died.
run_case <- function(case) {
  job <- mcparallel(one_call(case$routine, case$args), silent = TRUE)
  deadline <- Sys.time() + time_limit
  repeat {
    r <- suppressWarnings(mccollect(job, wait = FALSE, timeout = 0.5))
    if (!is.null(r)) {
      r <- r[[1]]
      status <- if (is.null(r)) "crash" else if (inherits(r, "try-error")) "harness" else "done"
      return(list(status = status, r = r))
    }
    if (Sys.time() > deadline) {
      tools::pskill(job$pid, tools::SIGKILL)
      suppressWarnings(mccollect(job, wait = TRUE))
      return(list(status = "hang"))
    }
  }
}

worker <- function(id, n) {
  set.seed(seed + id)
  tally <- list(calls = 0L, crashes = 0L, hangs = 0L, changed = 0L, unknown = 0L,
                bad_class = 0L, bad_value = 0L, values = 0L, by_label = integer(),
                by_message = integer(), warnings = integer(), failures = character())
  bump <- function(v, key) { v[key] <- if (is.na(v[key])) 1L else v[key] + 1L; v }
  for (k in seq_len(n)) {
    case <- draw_case()
    res <- run_case(case)
    tally$calls <- tally$calls + 1L
    bad <- NULL
    if (res$status != "done") {
      # A harness error in the child counts as a crash: the call was not judged.
      field <- if (res$status == "hang") "hangs" else "crashes"
      tally[[field]] <- tally[[field]] + 1L
      bad <- res$status
    } else {
      r <- res$r
      cl <- classify(r$err)
      tally$by_label <- bump(tally$by_label, cl$label)
      if (!is.null(r$err)) tally$by_message <- bump(tally$by_message, r$err$message)
      for (w in c(r$warned, r$console)) tally$warnings <- bump(tally$warnings, w)
      if (cl$label == "value") {
        tally$values <- tally$values + 1L
        if (!r$shape_ok) { tally$bad_value <- tally$bad_value + 1L; bad <- "bad-value" }
      } else if (cl$label == "unknown") {
        tally$unknown <- tally$unknown + 1L; bad <- "unknown-message"
      } else if (!cl$ok) {
        tally$bad_class <- tally$bad_class + 1L; bad <- "bad-class"
      }
      if (!r$same) { tally$changed <- tally$changed + 1L; bad <- "changed-input" }
    }
    if (!is.null(bad)) {
      f <- file.path(out_dir, sprintf("%s-w%d-%05d.rds", bad, id, k))
      saveRDS(c(case, list(status = res$status, result = res$r)), f)
      # Named in the report too: a scratch directory may be gone when it is read.
      tally$failures <- c(tally$failures, sprintf("%s  (%s, spoiled: %s)", f, case$routine,
                                                  paste(case$spoiled, collapse = ", ")))
    }
  }
  tally
}

# ---- run and report ---------------------------------------------------------

cat(sprintf("fuzz: %d calls, seed %d, %d workers, library %s\n", n_calls, seed, n_workers,
            opts$lib))
started <- Sys.time()
shares <- diff(round(seq(0, n_calls, length.out = n_workers + 1L)))
tallies <- mclapply(seq_len(n_workers), function(i) worker(i, shares[i]),
                    mc.cores = n_workers, mc.preschedule = TRUE)
broken <- vapply(tallies, function(t) !is.list(t) || is.null(t$calls), TRUE)
if (any(broken)) {
  print(tallies[broken])
  stop("fuzz: a worker failed")
}
sum_of <- function(field) sum(vapply(tallies, `[[`, 0L, field))
merge_counts <- function(field) {
  all <- unlist(lapply(tallies, `[[`, field))
  if (!length(all)) return(integer())
  sort(tapply(all, names(all), sum), decreasing = TRUE)
}
show_counts <- function(title, counts) {
  cat(title, "\n", sep = "")
  if (!length(counts)) cat("  (none)\n")
  for (i in seq_along(counts)) cat(sprintf("  %7d  %s\n", counts[[i]], names(counts)[i]))
}

calls <- sum_of("calls")
crashes <- sum_of("crashes")
hangs <- sum_of("hangs")
changed <- sum_of("changed")
problems <- crashes + hangs + changed + sum_of("unknown") + sum_of("bad_class") +
  sum_of("bad_value")
show_counts("outcomes by text (pattern of the library's message table):",
            merge_counts("by_label"))
messages <- merge_counts("by_message")
cat(sprintf("distinct error messages: %d (most frequent first)\n", length(messages)))
show_counts(if (top > 0 && length(messages) > top) sprintf("errors by message (first %d):", top)
            else "errors by message:", if (top > 0) head(messages, top) else messages)
show_counts("warnings and console output:", merge_counts("warnings"))
cat(sprintf(paste0("calls: %d  values: %d  errors: %d  crashes: %d  hangs: %d  ",
                   "changed inputs: %d  unknown messages: %d  wrong classes: %d  ",
                   "malformed values: %d  (%.0f s)\n"),
            calls, sum_of("values"), calls - sum_of("values") - crashes - hangs, crashes,
            hangs, changed, sum_of("unknown"), sum_of("bad_class"), sum_of("bad_value"),
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
failures <- unlist(lapply(tallies, `[[`, "failures"))
if (length(failures)) cat("failing cases saved:\n", paste0("  ", failures, "\n"), sep = "")
quit(save = "no", status = if (problems > 0) 1L else 0L)
