# The prepared-person engine: one person's inputs read once, the log posterior
# weight at many shifts.

#' Log posterior weight of one person from the engine
#'
#' log l(w) - (priorOffset + w)^priorShape exp(eta(w)) at every element of
#' `ws`, never exponentiated, so it stays finite where [VPostW()] underflows.
#' Inputs the engine cannot take stop with an error of class (the C++
#' exception's type, "C++Error", "error", "condition"); the reference weight
#' then decides.
#'
#' @param ws numeric vector of time shifts.
#' @param person a list holding the fourteen model inputs by name.
#' @return A numeric vector of log weights, one per element of `ws`.
#' @noRd
logPostW <- function(ws, person) {
  p <- function(name) person[[name]]
  .Call(`_tarnwick_LogPostW`, ws, p("y"), p("priorDesign"), p("priorOffset"), p("priorCoef"),
        p("priorShape"), p("beta"), p("reCov"), p("cd4Spec"), p("cd4Data"), p("vlSpec"),
        p("vlData"), p("reSpec"), p("reData"), p("residCov"))
}
