# Benchmark: the library against a plain-R implementation of the same weight,
# on the bundled person and on synthetic persons of 10, 40 and 160 measurements.
# Run from the package root with the package installed: make bench
suppressPackageStartupMessages(library(tarnwick))

benchDir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
for (f in c("plain-r.R", "persons.R", "evaluations.R")) source(file.path(benchDir, f))

# Seconds per call of each function of `fns`, timed side by side: `rounds`
# alternating batches of at least `minTime` seconds each, the median per call.
time_side_by_side <- function(fns, rounds = 5, minTime = 0.2) {
  batch <- function(f, reps) {
    start <- Sys.time()  # finer than proc.time()'s milliseconds
    for (i in seq_len(reps)) f()
    as.double(Sys.time() - start, units = "secs") / reps
  }
  reps <- vapply(fns, function(f) {
    f()  # warm-up, and R's byte compiler
    n <- 1
    while ((t <- batch(f, n)) * n < minTime / 4) n <- n * 4
    max(1, ceiling(minTime / max(t, 1e-9)))
  }, 0)
  times <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) for (j in seq_along(fns)) times[r, j] <- batch(fns[[j]], reps[j])
  apply(times, 2, stats::median)
}

# A call of a routine with its leading arguments and a person's fourteen inputs,
# written out as a user would write it (no do.call() in the timed call).
bound_call <- function(fun, lead, p) {
  a <- lead[[1]]
  b <- if (length(lead) > 1) lead[[2]]
  with(p[model_inputs], if (length(lead) == 1) {
    function() fun(a, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                   cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
  } else {
    function() fun(a, b, y, priorDesign, priorOffset, priorCoef, priorShape, beta, reCov,
                   cd4Spec, cd4Data, vlSpec, vlData, reSpec, reData, residCov)
  })
}

us <- function(seconds) sprintf("%9.1f", seconds * 1e6)
ratio <- function(x) sprintf("%7.1f", x)
line <- function(...) cat(sprintf(...), "\n", sep = "")

data("examplePerson", package = "tarnwick", envir = environment())
persons <- list(
  "synthetic 10" = synthetic_person(10, examplePerson, seed = 10),
  "bundled 16" = examplePerson,
  "synthetic 40" = synthetic_person(40, examplePerson, seed = 40),
  "synthetic 160" = synthetic_person(160, examplePerson, seed = 160)
)
sizes <- vapply(persons, function(p) length(p$y), 0)

cpu <- tryCatch({
  m <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  if (length(m)) sub("^model name\\s*:\\s*", "", m[1]) else "unknown"
}, error = function(e) "unknown", warning = function(w) "unknown")
line("tarnwick %s benchmark, %s", utils::packageVersion("tarnwick"), R.version.string)
line("CPU: %s; BLAS: %s", cpu, basename(extSoftVersion()[["BLAS"]]))
line("Times in microseconds (median of 5 alternating batches); ratio = plain R / library.")

# The plain-R weight must be the library's before its time means anything.
line("\nAgreement of the plain-R weight with PostW (largest relative difference over w)")
ws <- c(0, 0.25, 1, 2.3, 4, 7.5, 12)
for (name in names(persons)) {
  p <- persons[[name]]
  lib <- do.call(VPostW, c(list(ws), unname(p[model_inputs])))
  plain <- vapply(ws, plain_weight, 0, p = p)
  worst <- max(abs(plain - lib) / abs(lib))
  line("  %-14s %4d measurements  %.1e", name, sizes[[name]], worst)
  if (!is.finite(worst) || worst > 1e-9) stop("plain-R weight differs from PostW for ", name)
}

line("\nOne weight evaluation at w = 2.3")
line("  %-14s %4s %9s %9s %7s %12s %7s", "person", "n", "PostW", "plain R", "ratio",
     "VPostW/pt", "ratio")
evaluation <- list()
for (name in names(persons)) {
  p <- persons[[name]]
  grid <- seq(0, 12, length.out = 100)
  t <- time_side_by_side(list(
    PostW = bound_call(PostW, list(2.3), p),
    plain = function() plain_weight(2.3, p),
    VPostW = bound_call(VPostW, list(grid), p)))
  t[["VPostW"]] <- t[["VPostW"]] / length(grid)
  evaluation[[name]] <- t
  line("  %-14s %4d %s %s %s %s    %s", name, sizes[[name]], us(t[["PostW"]]), us(t[["plain"]]),
       ratio(t[["plain"]] / t[["PostW"]]), us(t[["VPostW"]]), ratio(t[["plain"]] / t[["VPostW"]]))
}
line("  (VPostW/pt: time per point of one VPostW call over 100 points, without the per-call frame)")

integral_table <- function(title, mean) {
  line("\n%s over [0, 12]", title)
  line("  %-14s %4s %10s %5s %10s %5s %7s %10s %10s %9s", "person", "n", "library", "evals",
       "integrate", "evals", "ratio", "lib/eval", "plain/eval", "rel.diff")
  for (name in names(persons)) {
    p <- persons[[name]]
    routine <- if (mean) IntegrateMeanPostW else IntegratePostW
    lib <- library_evaluations(0, 12, p, mean = mean)
    plain <- plain_integrate(0, 12, p, mean = mean)
    t <- time_side_by_side(list(
      library = bound_call(routine, list(0, 12), p),
      plain = function() plain_integrate(0, 12, p, mean = mean)))
    line("  %-14s %4d %s %5s %s %5d %s %s %s %9.1e", name, sizes[[name]], us(t[["library"]]),
         paste0(lib$evaluations, if (lib$confirmed) "" else "?"), us(t[["plain"]]),
         as.integer(plain$evaluations), ratio(t[["plain"]] / t[["library"]]),
         us(t[["library"]] / lib$evaluations), us(t[["plain"]] / plain$evaluations),
         abs(plain$value - lib$result$value) / abs(lib$result$value))
  }
}
integral_table("IntegratePostW against stats::integrate of the plain-R weight", mean = FALSE)
integral_table("IntegrateMeanPostW against stats::integrate of w times the plain-R weight",
               mean = TRUE)
line("  (evals: integrand evaluations; the library's 15-point rule makes 15 + 30 per bisection,")
line("   counted by replaying its integrator on VPostW, '?' where the replay disagrees;")
line("   stats::integrate's 21-point rule makes 21 + 42 per bisection, counted in the integrand)")

line("\nCost per measurement of one evaluation (microseconds / measurement)")
line("  %-14s %4s %9s %9s %9s", "person", "n", "PostW", "VPostW/pt", "plain R")
for (name in names(persons)) {
  t <- evaluation[[name]] / sizes[[name]]
  line("  %-14s %4d %s %s %s", name, sizes[[name]], us(t[["PostW"]]), us(t[["VPostW"]]),
       us(t[["plain"]]))
}

# The bundled person's PostW split into its call, the log density (a Cholesky
# factor and a triangular inverse, fixed by the weight's definition) and the rest.
p <- examplePerson
m <- plain_moments(2.3, p)
t <- time_side_by_side(list(
  density = function() GetLogMVNPdf(p$y, m$mu, m$sigma),
  empty = function() GetLogMVNPdf(numeric(0), numeric(0), matrix(0, 0, 0))))
bundled <- evaluation[["bundled 16"]]
density <- t[["density"]] - t[["empty"]]
line("\nWhere the bundled person's PostW time goes (microseconds)")
line("  R call, argument conversion, random-number scope  %s",
     us(bundled[["PostW"]] - bundled[["VPostW"]]))
line("  log density: Cholesky factor, triangular inverse  %s", us(density))
line("  prior, designs, stacking, mean, covariance        %s",
     us(bundled[["VPostW"]] - density))

line("\nSpeed targets")
large <- evaluation[["synthetic 160"]]
verdict <- function(ok) if (ok) "met" else "MISSED"
speedup <- bundled[["plain"]] / bundled[["PostW"]]
line("  bundled person, PostW at least 30 times faster than plain R: %.1f times, %s",
     speedup, verdict(speedup >= 30))
line("  160 measurements, PostW faster than plain R: %.2f times, %s",
     large[["plain"]] / large[["PostW"]], verdict(large[["plain"]] > large[["PostW"]]))

source(file.path(benchDir, "log-weight.R"))
