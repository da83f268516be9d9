# Persons with known posteriors, and a fine-grid reference, for the summaries.

# The bundled person with its time coefficients, random effects and prior age
# coefficient set to 0: the likelihood no longer depends on w, and with
# priorOffset 0 the weight is exp(logLik) exp(-h w^k), h = scale^-k.
known_person <- function(k, scale) {
  p <- bundled_person()
  p$beta[c(2:9, 14:21, 21 + c(2:10, 15:30))] <- 0
  p$reCov[] <- 0
  p$priorOffset <- 0
  p$priorShape <- k
  p$priorCoef[3] <- 0
  p$priorCoef[1] <- -k * log(scale) - sum(p$priorDesign[c(2, 4)] * p$priorCoef[c(2, 4)])
  mu <- oracle_mean(p, 0)
  p$y <- mu + 0.5 * sqrt(diag(p$residCov)) * sin(seq_along(mu))
  p$logLik <- oracle_lmvn(p$y, mu, p$residCov)
  p
}

# Closed forms for a known person on [lower, upper]: under exp(-h w^k) the
# quantity h w^k is gamma-distributed with shape 1/k.
known_answer <- function(p, lower, upper) {
  k <- p$priorShape
  h <- exp(drop(p$priorDesign %*% p$priorCoef))
  g <- function(w, shape) pgamma(h * w^k, shape)
  mass <- g(upper, 1 / k) - g(lower, 1 / k)
  list(normConst = exp(p$logLik) * gamma(1 / k) / (k * h^(1 / k)) * mass,
       mean = gamma(2 / k) * (g(upper, 2 / k) - g(lower, 2 / k)) /
         (gamma(1 / k) * h^(1 / k) * mass),
       cdf = function(w) (g(w, 1 / k) - g(lower, 1 / k)) / mass,
       quantile = function(q) (qgamma(g(lower, 1 / k) + q * mass, 1 / k) / h)^(1 / k),
       density = function(w) exp(-h * w^k) * k * h^(1 / k) / (gamma(1 / k) * mass))
}

# The bundled person with outcomes at their model mean for the shift `shift`
# plus a fixed misfit of `misfit` standard deviations, and variances scaled by
# s^2: small s makes the posterior narrow, a large misfit the weight tiny.
narrow_person <- function(s = 0.01, misfit = 6, interval = c(lower = 0, upper = 40),
                          shift = 2.3) {
  p <- bundled_person()
  mu <- oracle_mean(p, shift)
  p$y <- mu + misfit * s * sqrt(diag(p$residCov)) * sin(seq_along(mu))
  p$residCov <- p$residCov * s^2
  p$reCov <- p$reCov * s^2
  p$interval <- interval
  p
}

# Composite Simpson's rule of w^moment times the weight over [a, b], n points (odd).
simpson_weight <- function(p, a, b, n = 4001L, moment = 0) {
  w <- seq(a, b, length.out = n)
  v <- call_weight(VPostW, w, p) * w^moment
  (b - a) / (n - 1) / 3 * sum(v * c(1, rep(c(4, 2), (n - 3) / 2), 4, 1))
}
