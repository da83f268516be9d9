# Builds `examplePerson`, the synthetic person shipped in data/examplePerson.rda.
#
# Needs tarnwick installed (the coefficients are those of exampleModel()):
#
#   Rscript data-raw/example-person.R [ROOT]      (or make data)
#
# writes ROOT/data/examplePerson.rda; ROOT defaults to the source tree the
# script sits in, whatever the working directory.
#
# The person: a man diagnosed at age 34.2 in calendar year 14.5 (years since
# 2000), region level 2, transmission level 1, with six viral-load (log10
# copies/ml) and ten CD4 (square root of cells/ul) measurements over about
# four years after diagnosis. The joint model and its coefficients are made up
# but of realistic size: CD4 falls by about one unit of sqrt(CD4) a year, the
# viral load settles near 4.5 log10 copies/ml, and the prior is a Weibull-type
# term for the time from infection to diagnosis.
#
# Design columns (1-based), with gender, region and transmission dummies:
#   CD4 (21 columns): 1 intercept, 2 DTime, 3-6 age spline, 7-9 calendar
#     spline, 10 gender, 11-12 region, 13 transmission, 14 DTime x gender,
#     15-16 DTime x region, 17 DTime x transmission, 18-21 DTime x age spline.
#   VL (30 columns): 1 intercept, 2 DTime, 3 log DTime, 4-7 age spline,
#     8-10 calendar spline, 11 gender, 12-13 region, 14 transmission,
#     15 DTime x gender, 16-17 DTime x region, 18 DTime x transmission,
#     19-22 DTime x age, 23 log DTime x gender, 24-25 log DTime x region,
#     26 log DTime x transmission, 27-30 log DTime x age.
#   Random effects (5 columns): CD4 intercept, CD4 slope in time, VL
#     intercept, VL slope in time, VL slope in log time.
# The time columns of each template hold placeholders (NA): the library
# rewrites them for every candidate shift w.

args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
root <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(root)) {
  if (length(script) != 1L) stop("give the source tree: Rscript example-person.R ROOT")
  root <- dirname(dirname(normalizePath(script)))
}
out <- file.path(root, "data", "examplePerson.rda")

set.seed(20261222)

ageAtDiagnosis <- 34.2
calendarAtDiagnosis <- 14.5
covariates <- c(gender = 1, region1 = 0, region2 = 1, trans = 1)

vlTimes <- c(0.02, 0.35, 0.9, 1.6, 2.4, 3.5)
cd4Times <- c(0.02, 0.3, 0.6, 0.95, 1.4, 1.9, 2.5, 3.0, 3.6, 4.1)
nV <- length(vlTimes)
nC <- length(cd4Times)

template <- function(n, p, constant) {
  dm <- matrix(NA_real_, n, p)
  for (j in names(constant)) dm[, as.integer(j)] <- constant[[j]]
  dm
}

cd4Spec <- list(
  dm = template(nC, 21, list(`1` = 1, `10` = covariates[["gender"]],
                             `11` = covariates[["region1"]], `12` = covariates[["region2"]],
                             `13` = covariates[["trans"]])),
  colsDTime = 2L, colsAge = 3:6, colsCalendar = 7:9,
  colsGender = 10L, colsRegion = 11:12, colsTrans = 13L,
  colsDTimeGender = 14L, colsDTimeRegion = 15:16, colsDTimeTrans = 17L,
  colsDTimeAge = 18:21
)
vlSpec <- list(
  dm = template(nV, 30, list(`1` = 1, `11` = covariates[["gender"]],
                             `12` = covariates[["region1"]], `13` = covariates[["region2"]],
                             `14` = covariates[["trans"]])),
  colsDTime = 2L, colsLogDTime = 3L, colsAge = 4:7, colsCalendar = 8:10,
  colsGender = 11L, colsRegion = 12:13, colsTrans = 14L,
  colsDTimeGender = 15L, colsDTimeRegion = 16:17, colsDTimeTrans = 18L,
  colsDTimeAge = 19:22,
  colsLogDTimeGender = 23L, colsLogDTimeRegion = 24:25, colsLogDTimeTrans = 26L,
  colsLogDTimeAge = 27:30
)
reSpec <- list(
  dm = cbind(rep(0:1, c(nV, nC)), NA, rep(1:0, c(nV, nC)), NA, NA),
  colsDTimeConsc = 2L, colsDTimeConsr = 4L, colsLogDTimeConsr = 5L
)

cd4Data <- data.frame(DTime = cd4Times, Age = ageAtDiagnosis, Calendar = calendarAtDiagnosis)
vlData <- data.frame(DTime = vlTimes, Age = ageAtDiagnosis, Calendar = calendarAtDiagnosis)
# Random-effects rows follow the stacked order: viral load first.
reData <- data.frame(DTime = c(vlTimes, cd4Times),
                     Consc = rep(0:1, c(nV, nC)), Consr = rep(1:0, c(nV, nC)))

# The example model's coefficients: CD4 first, then viral load.
model <- tarnwick::exampleModel()
beta <- matrix(unname(c(model$cd4Coef, model$vlCoef)), ncol = 1)
betaCD4 <- beta[seq_along(model$cd4Coef)]
betaVL <- beta[-seq_along(model$cd4Coef)]

# Random effects: CD4 intercept, CD4 slope, VL intercept, VL slope, VL log slope.
reCov <- unname(model$reCov)
residCov <- diag(c(rep(model$residVar[["vl"]], nV), rep(model$residVar[["cd4"]], nC)))

# Prior: intercept, gender, age at diagnosis (the shift is subtracted from it), trans.
priorDesign <- matrix(c(1, covariates[["gender"]], ageAtDiagnosis, covariates[["trans"]]),
                      nrow = 1)
priorCoef <- matrix(unname(model$priorCoef), ncol = 1)
priorShape <- model$priorShape
priorOffset <- model$priorOffset

# Outcomes drawn from the model with a true shift of 2.3 years.
trueShift <- 2.3
splineCols <- function(x, knots) {
  k <- length(knots)
  cbind(pmin(x, knots[1]),
        if (k > 1) sapply(seq_len(k - 1),
                          function(j) pmax(pmin(x, knots[j + 1]), knots[j]) - knots[j]),
        pmax(x, knots[k]) - knots[k])
}
covariateRows <- function(n) matrix(covariates, n, 4, byrow = TRUE)
designs <- function(w) {
  t4 <- cd4Times + w
  a4 <- splineCols(rep(ageAtDiagnosis - w, nC), c(25, 35, 45))
  c4 <- splineCols(rep(calendarAtDiagnosis - w, nC), c(16, 22))
  g4 <- covariateRows(nC)
  xc <- cbind(1, t4, a4, c4, g4, t4 * g4, t4 * a4)
  tv <- vlTimes + w
  lv <- log(tv + 0.013)
  av <- splineCols(rep(ageAtDiagnosis - w, nV), c(25, 35, 45))
  cv <- splineCols(rep(calendarAtDiagnosis - w, nV), c(16, 22))
  gv <- covariateRows(nV)
  xv <- cbind(1, tv, lv, av, cv, gv, tv * gv, tv * av, lv * gv, lv * av)
  list(xc = unname(xc), xv = unname(xv))
}
d <- designs(trueShift)
re <- drop(t(chol(reCov)) %*% rnorm(5))
tAll <- c(vlTimes, cd4Times) + trueShift
z <- cbind(rep(0:1, c(nV, nC)), tAll * rep(0:1, c(nV, nC)),
           rep(1:0, c(nV, nC)), tAll * rep(1:0, c(nV, nC)),
           log(tAll + 0.013) * rep(1:0, c(nV, nC)))
meanV <- d$xv %*% betaVL
meanC <- d$xc %*% betaCD4
y <- c(meanV, meanC) + drop(z %*% re) + rnorm(nV + nC) * sqrt(diag(residCov))

examplePerson <- list(
  y = round(y, 3), priorDesign = priorDesign, priorOffset = priorOffset,
  priorCoef = priorCoef, priorShape = priorShape, beta = beta, reCov = reCov,
  cd4Spec = cd4Spec, cd4Data = cd4Data, vlSpec = vlSpec, vlData = vlData,
  reSpec = reSpec, reData = reData, residCov = residCov,
  interval = c(lower = 0, upper = 12), trueShift = trueShift
)
save(examplePerson, file = out, compress = "xz", version = 2)
message("wrote ", out)
