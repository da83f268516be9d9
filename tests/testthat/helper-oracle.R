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

# The value of expr with R's random numbers from `seed`; the caller's stream
# is left as it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  old <- if (exists(".Random.seed", env, inherits = FALSE)) get(".Random.seed", env)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = env) else
    assign(".Random.seed", old, envir = env))
  set.seed(seed)
  expr
}

# The log weight of a person whose viral loads flagged in p$censored are
# detection limits: the observed values' density times the probability of the
# censored ones given them, from the conditional normal of the joint
# covariance; the probability by pnorm for one value (its log as attribute
# "logProbability"), by a one-dimensional integral for two, else by pmvnorm;
# the relative error estimate comes back as attribute "relError".
oracle_censored_log_weight <- function(w, p, releps = 1e-5) {
  q <- oracle_censored_parts(w, p)
  v <- q$v
  base <- q$base
  if (length(q$b) == 1) {
    logProb <- pnorm(q$b, 0, sqrt(v[1, 1]), log.p = TRUE)
    return(structure(base + logProb, relError = 0, logProbability = logProb))
  }
  if (length(q$b) == 2) {
    # P(X1 <= b1, X2 <= b2) as the integral of dnorm(x) pnorm((b2 - r x) / sqrt(1 - r^2))
    # up to b1: accurate far in the tail too, where pmvnorm's 1e-15 absolute is not
    b <- q$b / sqrt(diag(v))
    r <- v[1, 2] / sqrt(v[1, 1] * v[2, 2])
    lf <- function(x) dnorm(x, log = TRUE) + pnorm((b[2] - r * x) / sqrt(1 - r^2), log.p = TRUE)
    top <- max(lf(seq(b[1] - 40, b[1], length.out = 4001)))
    int <- stats::integrate(function(x) exp(lf(x) - top), -Inf, b[1], rel.tol = 1e-12,
                            abs.tol = 0)
    return(structure(base + top + log(int$value), relError = int$abs.error / int$value))
  }
  prob <- with_seed(1, mvtnorm::pmvnorm(
    upper = q$b, sigma = v,
    algorithm = mvtnorm::GenzBretz(maxpts = 1e6, abseps = 0, releps = releps)))
  structure(base + log(prob[1]), relError = attr(prob, "error") / prob[1])
}

# A copy of p with viral loads `rows` censored at the limits (on the model scale).
censor <- function(p, rows, limits = p$y[rows]) {
  p$censored <- seq_len(nrow(p$vlSpec$dm)) %in% rows
  p$y[rows] <- limits
  p
}

# Nodes and weights of the n-point Gauss-Legendre rule on [a, b] (Golub-Welsch).
gauss_legendre <- function(n, a, b) {
  k <- seq_len(n - 1)
  jacobi <- matrix(0, n, n)
  jacobi[cbind(k, k + 1)] <- jacobi[cbind(k + 1, k)] <- k / sqrt(4 * k^2 - 1)
  e <- eigen(jacobi, symmetric = TRUE)
  list(w = (a + b) / 2 + (b - a) / 2 * e$values, weight = (b - a) * e$vectors[1, ]^2)
}

# log P(X <= b) for X ~ N(0, v), v = diag(d) + a low-rank part: an m-point
# Gauss-Hermite product rule over the low-rank part's coordinates, centred at
# the log integrand's mode (optim) and scaled by its Hessian there.
oracle_orthant <- function(b, v, d, m = 40) {
  e <- eigen(v - diag(d, length(d)), symmetric = TRUE)
  keep <- e$values > 1e-8 * max(e$values)  # above the rounding of v's computation
  stopifnot(sum(keep) <= 3)
  a <- e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep))
  s <- sqrt(d)
  r <- ncol(a)
  minus <- function(u) sum(u^2) / 2 - sum(pnorm((b - a %*% u) / s, log.p = TRUE))
  mode <- stats::optim(rep(0, r), minus, method = "BFGS", control = list(reltol = 1e-15))$par
  root <- chol(stats::optimHess(mode, minus))  # u = mode + root^-1 x
  jacobi <- matrix(0, m, m)
  jacobi[cbind(2:m, 1:(m - 1))] <- jacobi[cbind(1:(m - 1), 2:m)] <- sqrt(1:(m - 1))
  gh <- eigen(jacobi, symmetric = TRUE)
  index <- as.matrix(expand.grid(rep(list(seq_len(m)), r)))
  x <- matrix(gh$values[index], ncol = r)
  logWeight <- rowSums(matrix(log(sqrt(2 * pi) * gh$vectors[1, ]^2)[index], ncol = r))
  u <- sweep(x %*% t(solve(root)), 2, mode, "+")
  logF <- -rowSums(u^2) / 2 + rowSums(x^2) / 2 + logWeight
  for (i in seq_along(b)) logF <- logF + pnorm((b[i] - drop(u %*% a[i, ])) / s[i], log.p = TRUE)
  top <- max(logF)
  top + log(sum(exp(logF - top))) - sum(log(diag(root))) - r * log(2 * pi) / 2
}

# The conditional distribution of the censored values given the observed ones
# at w: bounds b (limits minus mean), covariance v, the residual variances d,
# and the log of the observed values' density times the prior term.
oracle_censored_parts <- function(w, p) {
  cens <- which(p$censored)
  obs <- setdiff(seq_along(p$y), cens)
  mu <- oracle_mean(p, w)
  s <- oracle_cov(p, w)
  gain <- s[cens, obs, drop = FALSE] %*% solve(s[obs, obs])
  v <- s[cens, cens, drop = FALSE] - gain %*% s[obs, cens, drop = FALSE]
  pd <- p$priorDesign
  pd[1, 3] <- pd[1, 3] - w
  prior <- (p$priorOffset + w)^p$priorShape * exp(drop(pd %*% p$priorCoef))
  list(b = p$y[cens] - mu[cens] - drop(gain %*% (p$y[obs] - mu[obs])), v = (v + t(v)) / 2,
       d = diag(p$residCov)[cens],
       base = oracle_lmvn(p$y[obs], mu[obs], s[obs, obs]) - prior)
}
