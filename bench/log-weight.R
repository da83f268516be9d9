# The engine's log weight per evaluation against VPostW per point, side by side
# (sourced at the end of bench.R, whose timing helpers and persons it uses).
engine_persons <- list(
  "bundled 16" = examplePerson,
  "synthetic 40" = synthetic_person(40, examplePerson, seed = 40),
  "synthetic 100" = synthetic_person(100, examplePerson, seed = 100),
  "synthetic 200" = synthetic_person(200, examplePerson, seed = 200),
  "synthetic 618" = synthetic_person(618, examplePerson, seed = 618))
engine_targets <- c("bundled 16" = 8, "synthetic 200" = 100)
logPostW <- tarnwick:::logPostW

line("\nEngine: log weight per evaluation (one LogPostW call over 1000 shifts) against")
line("VPostW per point (one call over 100 shifts), microseconds")
line("  %-14s %4s %9s %9s %7s %8s", "person", "n", "VPostW/pt", "engine", "ratio", "target")
for (name in names(engine_persons)) {
  p <- engine_persons[[name]]
  many <- seq(0, 12, length.out = 1000)
  few <- seq(0, 12, length.out = 100)
  t <- time_side_by_side(list(
    VPostW = bound_call(VPostW, list(few), p),
    engine = function() logPostW(many, p)))
  t <- t / c(length(few), length(many))
  target <- if (name %in% names(engine_targets)) engine_targets[[name]] else NA
  speedup <- t[["VPostW"]] / t[["engine"]]
  line("  %-14s %4d %s %s %s %8s", name, length(p$y), us(t[["VPostW"]]), us(t[["engine"]]),
       ratio(speedup),
       if (is.na(target)) "" else sprintf(">= %g %s", target, verdict(speedup >= target)))
}
