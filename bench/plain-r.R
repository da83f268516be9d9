# The posterior weight of a time shift w in base R, written the way a user
# without the package would: designs built from the specification lists and
# data frames, the normal log density through chol(), stats::integrate().

plain_spline <- function(x, knots) {
  k <- length(knots)
  basis <- matrix(0, length(x), k + 1)
  basis[, 1] <- pmin(x, knots[1])
  for (j in seq_len(k - 1)) basis[, j + 1] <- pmax(pmin(x, knots[j + 1]), knots[j]) - knots[j]
  basis[, k + 1] <- pmax(x, knots[k]) - knots[k]
  basis
}

# Fixed-effects design of one marker; the viral-load design has log-time terms too.
plain_design <- function(spec, data, w, logTime) {
  dm <- spec$dm
  time <- data$DTime + w
  dm[, spec$colsDTime] <- time
  dm[, spec$colsAge] <- plain_spline(data$Age - w, c(25, 35, 45))
  if (logTime) dm[, spec$colsLogDTime] <- log(time + 0.013)
  dm[, spec$colsCalendar] <- plain_spline(data$Calendar - w, c(16, 22))
  dm[, spec$colsDTimeGender] <- dm[, spec$colsGender] * time
  dm[, spec$colsDTimeRegion] <- dm[, spec$colsRegion] * time
  dm[, spec$colsDTimeTrans] <- dm[, spec$colsTrans] * time
  dm[, spec$colsDTimeAge] <- dm[, spec$colsAge] * time
  if (logTime) {
    logT <- dm[, spec$colsLogDTime]
    dm[, spec$colsLogDTimeGender] <- dm[, spec$colsGender] * logT
    dm[, spec$colsLogDTimeRegion] <- dm[, spec$colsRegion] * logT
    dm[, spec$colsLogDTimeTrans] <- dm[, spec$colsTrans] * logT
    dm[, spec$colsLogDTimeAge] <- dm[, spec$colsAge] * logT
  }
  dm
}

plain_re_design <- function(spec, data, w) {
  dm <- spec$dm
  time <- data$DTime + w
  dm[, spec$colsDTimeConsc] <- time * data$Consc
  dm[, spec$colsDTimeConsr] <- time * data$Consr
  dm[, spec$colsLogDTimeConsr] <- log(time + 0.013) * data$Consr
  dm
}

plain_log_mvn <- function(x, mu, sigma) {
  r <- chol(sigma)
  z <- backsolve(r, x - mu, transpose = TRUE)
  -sum(log(diag(r))) - 0.5 * length(x) * log(2 * pi) - 0.5 * sum(z^2)
}

# Mean and covariance of the stacked outcomes for the shift w.
plain_moments <- function(w, p) {
  xc <- plain_design(p$cd4Spec, p$cd4Data, w, logTime = FALSE)
  xv <- plain_design(p$vlSpec, p$vlData, w, logTime = TRUE)
  z <- plain_re_design(p$reSpec, p$reData, w)
  # Viral-load rows first; beta holds the CD4 coefficients first.
  x <- rbind(cbind(matrix(0, nrow(xv), ncol(xc)), xv),
             cbind(xc, matrix(0, nrow(xc), ncol(xv))))
  list(mu = drop(x %*% p$beta), sigma = z %*% p$reCov %*% t(z) + p$residCov)
}

plain_weight <- function(w, p) {
  pd <- p$priorDesign
  pd[1, 3] <- pd[1, 3] - w
  eta <- drop(pd %*% p$priorCoef)
  m <- plain_moments(w, p)
  exp(plain_log_mvn(p$y, m$mu, m$sigma) - (p$priorOffset + w)^p$priorShape * exp(eta))
}

# stats::integrate() of the weight (or w times it) with its default tolerances,
# which are the library's; `evaluations` counts the points the integrand saw.
plain_integrate <- function(lower, upper, p, mean = FALSE) {
  evaluations <- 0
  integrand <- function(ws) {
    evaluations <<- evaluations + length(ws)
    v <- vapply(ws, plain_weight, 0, p = p)
    if (mean) ws * v else v
  }
  r <- stats::integrate(integrand, lower, upper)
  list(value = r$value, errorEstimate = r$abs.error, evaluations = evaluations)
}
