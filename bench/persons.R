# Synthetic persons for the benchmark: the bundled person's model, templates and
# covariates with more (or fewer) measurement times, half viral load and half CD4.

model_inputs <- tarnwick:::modelInputNames

# Visits spread over the same span as the bundled person's, or longer for more visits.
visit_times <- function(n, template) {
  span <- max(max(template) - min(template), (n - 1) * 0.25)
  seq(min(template), min(template) + span, length.out = n)
}

# Rows of a template repeated: every row of the bundled templates is alike.
repeat_rows <- function(dm, n) dm[rep(1, n), , drop = FALSE]

synthetic_person <- function(nMeasurements, base, seed = 1) {
  nV <- nMeasurements %/% 2
  nC <- nMeasurements - nV
  vlTimes <- visit_times(nV, base$vlData$DTime)
  cd4Times <- visit_times(nC, base$cd4Data$DTime)
  p <- base
  p$cd4Spec$dm <- repeat_rows(base$cd4Spec$dm, nC)
  p$vlSpec$dm <- repeat_rows(base$vlSpec$dm, nV)
  p$reSpec$dm <- cbind(rep(0:1, c(nV, nC)), NA, rep(1:0, c(nV, nC)), NA, NA)
  p$cd4Data <- data.frame(DTime = cd4Times, Age = base$cd4Data$Age[1],
                          Calendar = base$cd4Data$Calendar[1])
  p$vlData <- data.frame(DTime = vlTimes, Age = base$vlData$Age[1],
                         Calendar = base$vlData$Calendar[1])
  p$reData <- data.frame(DTime = c(vlTimes, cd4Times),
                         Consc = rep(0:1, c(nV, nC)), Consr = rep(1:0, c(nV, nC)))
  p$residCov <- diag(c(rep(base$residCov[1, 1], nV),
                       rep(base$residCov[nrow(base$residCov), ncol(base$residCov)], nC)))

  # Outcomes drawn from the model at the bundled person's true shift.
  set.seed(seed)
  m <- plain_moments(base$trueShift, p)
  p$y <- round(m$mu + drop(t(chol(m$sigma)) %*% rnorm(nV + nC)), 3)
  p
}
