# Plain-R versions of the library's computations, written from the rules of
# the model rather than from the C++ code, to check the library against.

oracle_lspline <- function(x, knots) {
  lower <- function(a, b) ifelse(is.nan(a) | is.na(a) | a < b, a, b)
  upper <- function(a, b) ifelse(is.nan(a) | is.na(a) | a > b, a, b)
  k <- length(knots)
  out <- matrix(0, length(x), k + 1)
  out[, 1] <- lower(x, knots[1])
  for (j in seq_len(k - 1)) out[, j + 1] <- upper(lower(x, knots[j + 1]), knots[j]) - knots[j]
  out[, k + 1] <- upper(x, knots[k]) - knots[k]
  out
}

oracle_lmvn <- function(x, mu, sigma) {
  s <- sigma
  s[lower.tri(s)] <- t(s)[lower.tri(s)]  # only the upper triangle counts
  d <- x - mu
  n <- length(x)
  -0.5 * n * log(2 * pi) - 0.5 * as.numeric(determinant(s)$modulus) -
    0.5 * sum(d * solve(s, d))
}

# Writes the columns of `value` into columns `cols` (1-based), in order.
oracle_put <- function(dm, cols, value) {
  value <- as.matrix(value)
  stopifnot(nrow(value) == nrow(dm), ncol(value) == length(cols))
  for (j in seq_along(cols)) dm[, cols[j]] <- value[, j]
  dm
}

oracle_design <- function(kind, spec, data, w) {
  dm <- spec$dm
  storage.mode(dm) <- "double"
  if (nrow(dm) == 0) return(dm)
  p <- function(name) trunc(as.numeric(spec[[name]]))
  t <- as.numeric(data$DTime) + w
  if (kind == "re") {
    dm <- oracle_put(dm, p("colsDTimeConsc"), t * data$Consc)
    dm <- oracle_put(dm, p("colsDTimeConsr"), t * data$Consr)
    return(oracle_put(dm, p("colsLogDTimeConsr"), log(t + 0.013) * data$Consr))
  }
  dm <- oracle_put(dm, p("colsDTime"), t)
  dm <- oracle_put(dm, p("colsAge"), oracle_lspline(data$Age - w, c(25, 35, 45)))
  if (kind == "vl") dm <- oracle_put(dm, p("colsLogDTime"), log(t + 0.013))
  dm <- oracle_put(dm, p("colsCalendar"), oracle_lspline(data$Calendar - w, c(16, 22)))
  times <- if (kind == "vl") c("DTime", "LogDTime") else "DTime"
  for (time in times) for (group in c("Gender", "Region", "Trans", "Age")) {
    g <- dm[, p(paste0("cols", group)), drop = FALSE]
    dm <- oracle_put(dm, p(paste0("cols", time, group)), g * dm[, p(paste0("cols", time))])
  }
  dm
}

oracle_stack <- function(xc, xv) {
  rbind(cbind(matrix(0, nrow(xv), ncol(xc)), xv),
        cbind(xc, matrix(0, nrow(xc), ncol(xv))))
}

# The stacked mean X beta of a person at the shift w.
oracle_mean <- function(p, w) {
  drop(oracle_stack(oracle_design("cd4", p$cd4Spec, p$cd4Data, w),
                    oracle_design("vl", p$vlSpec, p$vlData, w)) %*% p$beta)
}

# The covariance Z reCov Z' + residCov of a person at the shift w.
oracle_cov <- function(p, w) {
  z <- oracle_design("re", p$reSpec, p$reData, w)
  z %*% p$reCov %*% t(z) + p$residCov
}

oracle_weight <- function(w, p) {
  pd <- p$priorDesign
  pd[1, 3] <- pd[1, 3] - w
  eta <- drop(pd %*% p$priorCoef)
  mu <- oracle_mean(p, w)
  sigma <- oracle_cov(p, w)
  exp(oracle_lmvn(p$y, mu, sigma) - (p$priorOffset + w)^p$priorShape * exp(eta))
}
