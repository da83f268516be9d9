#' A synthetic person
#'
#' One made-up person of realistic size, to try the functions on: a man
#' diagnosed at age 34.2 in calendar year 14.5 (years since 2000), with six
#' viral-load (log10 copies/mL) and ten CD4 (square root of cells/uL)
#' measurements over about four years after diagnosis, drawn from a joint
#' model with a true time shift of 2.3 years. The script
#' `data-raw/example-person.R` of the source repository (not installed) builds
#' it from [exampleModel()] and documents its column layouts.
#'
#' @format A list of the fourteen model inputs in the routines' order, then
#'   `interval` and `trueShift`:
#' \describe{
#'   \item{`y`}{numeric vector of 16 outcomes on the model's scale: the 6
#'     viral loads (log10 copies/mL), then the 10 CD4 values (square root of
#'     cells/uL).}
#'   \item{`priorDesign`}{1 x 4 matrix: intercept, gender, age at diagnosis,
#'     transmission.}
#'   \item{`priorOffset`, `priorShape`}{numbers, 0.05 and 1.4.}
#'   \item{`priorCoef`}{4 x 1 matrix of prior coefficients.}
#'   \item{`beta`}{51 x 1 matrix: 21 CD4 coefficients, then 30 viral-load
#'     coefficients.}
#'   \item{`reCov`}{5 x 5 random-effects covariance: CD4 intercept and slope,
#'     VL intercept, slope and log slope.}
#'   \item{`cd4Spec`, `vlSpec`, `reSpec`}{model specification lists: the
#'     template `dm` (10 x 21, 6 x 30 and 16 x 5) and the 1-based positions of
#'     its time-dependent columns.}
#'   \item{`cd4Data`, `vlData`}{data frames with `DTime`, `Age` and
#'     `Calendar`, one row per measurement.}
#'   \item{`reData`}{data frame with `DTime`, `Consc` and `Consr`, viral-load
#'     rows first.}
#'   \item{`residCov`}{16 x 16 diagonal residual covariance.}
#'   \item{`interval`}{`c(lower = 0, upper = 12)`, the range of `w`.}
#'   \item{`trueShift`}{2.3, the shift the outcomes were drawn with.}
#' }
#' @examples
#' data(examplePerson)
#' str(examplePerson$y)
#' summarisePosterior(examplePerson)
#' @docType data
#' @keywords datasets
#' @name examplePerson
#' @usage data(examplePerson)
NULL

#' A small surveillance extract, as an analyst receives one
#'
#' Eight made-up persons drawn from [exampleModel()], written the way a
#' laboratory extract holds them: dates rather than years, CD4 counts in
#' cells/uL and viral loads in copies/mL, as text. It has the faults real
#' extracts have: the last viral load of P04 is below the detection limit
#' (`"<50"`), one row of P03 appears twice, P02 started treatment before its
#' last measurement, and P06 has two different CD4 counts on one date. P01
#' to P06 migrated, with an arrival date before their diagnosis; P07 and P08
#' have none. The script `data-raw/example-extract.R` of the source
#' repository (not installed) draws it.
#'
#' @format A list of two data frames:
#' \describe{
#'   \item{`measurements`}{54 rows: `id`, `marker` (`"VL"` or `"CD4"`),
#'     `date` (a `Date`) and `value` (text: a count, or `"<50"`).}
#'   \item{`persons`}{8 rows: `id`, the covariates `gender`, `region` and
#'     `trans` (levels of [exampleModel()]), and the `Date`s `birth`,
#'     `diagnosis`, `arrival` (`NA` for a person born in the country) and
#'     `treatment` (start of treatment, `NA` for none).}
#' }
#' @examples
#' data(exampleExtract)
#' meas <- prepareMeasurements(exampleExtract$measurements, exampleExtract$persons,
#'                             cd4Unit = "cells/uL", vlUnit = "copies/mL", onError = "drop")
#' cohort <- buildCohort(meas, exampleExtract$persons, exampleModel())
#' attr(cohort, "problems")
#' est <- runCohort(cohort, progress = FALSE)
#' est[c("id", "arrival", "prob", "infectionDate", "infectionLower", "infectionUpper")]
#' @docType data
#' @keywords datasets
#' @name exampleExtract
#' @usage data(exampleExtract)
NULL
