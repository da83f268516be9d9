# Model inputs in the routines' order, and small persons to test with.
model_inputs <- tarnwick:::modelInputNames

inputs_of <- function(person) person[model_inputs]

call_weight <- function(f, first, person, ...) do.call(f, c(list(first, ...), inputs_of(person)))

# The bundled person: 6 viral-load and 10 CD4 measurements.
bundled_person <- function() {
  e <- new.env()
  utils::data("examplePerson", package = "tarnwick", envir = e)
  e$examplePerson
}

# Two viral-load and three CD4 rows; the CD4 design has 2 columns and the
# viral-load design 3, so the spline groups repeat positions (the later write wins).
layout_person <- function() {
  cd4Spec <- list(dm = matrix(c(1, 1, 1, 9, 9, 9), 3), colsDTime = 2, colsAge = c(1, 1, 1, 1),
                  colsCalendar = c(1, 1, 1), colsGender = integer(), colsRegion = integer(),
                  colsTrans = integer(), colsDTimeGender = integer(),
                  colsDTimeRegion = integer(), colsDTimeTrans = integer(),
                  colsDTimeAge = c(1, 1, 1, 1))
  vlSpec <- list(dm = matrix(c(1, 1, 9, 9, 9, 9), 2), colsDTime = 2, colsLogDTime = 3,
                 colsAge = c(1, 1, 1, 1), colsCalendar = c(1, 1, 1),
                 colsGender = integer(), colsRegion = integer(), colsTrans = integer(),
                 colsDTimeGender = integer(), colsDTimeRegion = integer(),
                 colsDTimeTrans = integer(), colsDTimeAge = c(1, 1, 1, 1),
                 colsLogDTimeGender = integer(), colsLogDTimeRegion = integer(),
                 colsLogDTimeTrans = integer(), colsLogDTimeAge = c(1, 1, 1, 1))
  reSpec <- list(dm = cbind(c(0, 0, 1, 1, 1), 9, c(1, 1, 0, 0, 0), 9, 9),
                 colsDTimeConsc = 2, colsDTimeConsr = 4, colsLogDTimeConsr = 5)
  list(y = c(4.1, 4.4, 20, 19, 18.5),
       priorDesign = matrix(c(1, 0, 30), 1), priorOffset = 0.1,
       priorCoef = matrix(c(-2, 0.1, 0.01)), priorShape = 1.2,
       beta = matrix(c(0.5, -1, 3, 0.2, 0.1)),
       reCov = diag(c(4, 0.5, 0.5, 0.04, 0.01)),
       cd4Spec = cd4Spec,
       cd4Data = data.frame(DTime = c(0.1, 0.8, 1.5), Age = 30, Calendar = 15),
       vlSpec = vlSpec,
       vlData = data.frame(DTime = c(0.1, 0.9), Age = 30, Calendar = 15),
       reSpec = reSpec,
       reData = data.frame(DTime = c(0.1, 0.9, 0.1, 0.8, 1.5), Consc = c(0, 0, 1, 1, 1),
                           Consr = c(1, 1, 0, 0, 0)),
       residCov = diag(c(0.1, 0.1, 2, 2, 2)))
}

# The bundled person's measurements as a long table: diagnosed at age 34.2 in
# calendar year 14.5, a man in the south, transmission by injecting.
bundled_measurements <- function() {
  p <- bundled_person()
  time <- c(p$vlData$DTime, p$cd4Data$DTime)
  data.frame(marker = rep(c("VL", "CD4"), c(nrow(p$vlData), nrow(p$cd4Data))), value = p$y,
             time = time, age = 34.2 + time, calendar = 14.5 + time)
}
bundled_covariates <- list(gender = "male", region = "south", trans = "injecting")

# Scattered and overlapping groups in both fixed-effects templates (four rows
# each), one of them a covariate column (5) rewritten after a product has read it.
scattered_person <- function() {
  dm <- matrix(777 + seq_len(4 * 40) / 1000, 4, 40)
  dm[, 5] <- c(1, 0, 1, 1)
  dm[, 9] <- c(0, 1, 0, 0)
  dm[, 22] <- c(1, 1, 0, 0)
  vlSpec <- list(dm = dm, colsDTime = 7, colsGender = 5, colsRegion = c(9L, 22L),
                 colsTrans = integer(), colsAge = c(3, 12, 25, 40), colsLogDTime = 31L,
                 colsCalendar = c(18, 2, 33), colsDTimeGender = 14, colsDTimeRegion = c(27, 1),
                 colsDTimeTrans = numeric(), colsDTimeAge = c(36, 11, 20, 16),
                 colsLogDTimeGender = 38, colsLogDTimeRegion = c(29, 5),
                 colsLogDTimeTrans = integer(), colsLogDTimeAge = c(6, 13, 24, 36))
  cd4Spec <- vlSpec[c("dm", "colsDTime", "colsAge", "colsCalendar", "colsDTimeGender",
                      "colsDTimeRegion", "colsDTimeTrans", "colsDTimeAge", "colsGender",
                      "colsRegion", "colsTrans")]
  cd4Spec$colsDTimeAge <- c(36, 11, 20, 2)
  cd4Spec$colsDTimeRegion <- c(27, 9)
  data <- data.frame(DTime = c(0.1, 0.5, 2, 3.7), Age = c(24, 30, 40, 50),
                     Calendar = c(10, 17, 23, 19))
  consc <- rep(0:1, each = 4)
  reDm <- cbind(consc, 555, 1 - consc, 555, 555, 0.5)
  set.seed(11)
  beta <- matrix(stats::rnorm(80, sd = 0.01))
  list(y = stats::rnorm(8, 8), priorDesign = matrix(c(1, 0, 30), 1), priorOffset = 0.1,
       priorCoef = matrix(c(-2, 0.1, 0.01)), priorShape = 1.2, beta = beta,
       reCov = diag(c(4, 0.5, 0.5, 0.04, 0.01, 0.2)) + 0.01,
       cd4Spec = cd4Spec, cd4Data = data, vlSpec = vlSpec, vlData = data,
       reSpec = list(dm = reDm, colsDTimeConsc = 2, colsDTimeConsr = 4, colsLogDTimeConsr = 5),
       reData = data.frame(DTime = rep(data$DTime, 2), Consc = consc, Consr = 1 - consc),
       residCov = diag(rep(c(0.2, 3), each = 4)))
}
