# Times from infection to diagnosis of n persons followed from infection: the
# survival function is the prior term of `model` left-truncated at its offset,
# exp(-((offset + t)^shape - offset^shape) exp(eta)), with eta of the
# covariates at infection; each time is right-censored by an end of follow-up
# drawn from `follow`. Age and calendar time are those at the end.
followed_delays <- function(model, n, follow = c(2, 25)) {
  cov <- data.frame(lapply(model$levels, function(l) sample(l, n, TRUE)))
  ageInf <- stats::runif(n, 18, 55)
  calendarInf <- stats::runif(n, 0, 15)
  column <- function(term) {
    if (term == "(Intercept)") return(rep(1, n))
    if (term == "Age") return(ageInf)
    if (term == "Calendar") return(calendarInf)
    v <- names(cov)[startsWith(term, names(cov))]
    as.numeric(paste0(v, cov[[v]]) == term)
  }
  x <- vapply(names(model$priorCoef), column, numeric(n))
  eta <- drop(x %*% model$priorCoef)
  k <- model$priorShape
  o <- model$priorOffset
  t <- (o^k - log(stats::runif(n)) * exp(-eta))^(1 / k) - o
  end <- stats::runif(n, follow[1], follow[2])
  time <- pmin(t, end)
  cov$age <- ageInf + time
  cov$calendar <- calendarInf + time
  list(time = time, diagnosed = t <= end, covariates = cov, ageInf = ageInf,
       truth = c(priorShape = k, model$priorCoef))
}

# Shifts of n persons drawn from the prior term of `model` normalised over
# [lower, upper], by rejection (the term is at most 1): covariates at
# diagnosis, the third prior covariate reduced by the shift. With `follow`,
# each shift is right-censored by an end of follow-up drawn from it.
drawn_shifts <- function(model, n, lower = 0, upper = 15, follow = NULL) {
  cov <- data.frame(lapply(model$levels, function(l) sample(l, n, TRUE)),
                    age = stats::runif(n, 20, 60), calendar = stats::runif(n, 5, 20))
  column <- function(term) {
    if (term == "(Intercept)") return(rep(1, n))
    if (term %in% c("Age", "Calendar")) return(cov[[tolower(term)]])
    v <- names(model$levels)[startsWith(term, names(model$levels))]
    as.numeric(paste0(v, cov[[v]]) == term)
  }
  x <- vapply(names(model$priorCoef), column, numeric(n))
  b <- model$priorCoef
  w <- apply(x, 1, function(row) {
    repeat {
      w <- stats::runif(1, lower, upper)
      row[3] <- row[3] - w
      if (stats::runif(1) < exp(-(model$priorOffset + w)^model$priorShape * exp(sum(row * b)))) {
        return(w)
      }
      row[3] <- row[3] + w
    }
  })
  end <- if (is.null(follow)) Inf else stats::runif(n, follow[1], follow[2])
  list(time = pmin(w, end), diagnosed = w <= end, covariates = cov,
       truth = c(priorShape = model$priorShape, b))
}
# The likelihood's rows of simulated seroconverters (windows and censored
# values as the tables give them), with the terms of the example layout that
# the uncensored rows can estimate, unless `all`; of the `markers` alone
# (their measurements, their terms and random effects).
likelihoodRows <- function(sero, windowPoints = 5L, all = FALSE, markers = c("CD4", "VL")) {
  w <- tarnwick:::infectionWindows(sero$measurements, sero$persons)
  s <- suppressMessages(tarnwick:::seroconverterTable(
    w$measurements, sero$persons, names(exampleModel()$levels), markers, leaveOutCensored = FALSE))
  levels <- exampleModel()$levels
  keep <- lapply(modelLayout(levels), `[[`, "terms")[tolower(markers)]
  width <- w$width[match(as.character(s$persons$id), as.character(sero$persons$id))]
  rows <- tarnwick:::seroconverterRows(s, keep, levels, width, windowPoints)
  if (!all) {
    q <- qr(rows$x[!rows$censored, , drop = FALSE])
    rows$x <- rows$x[, sort(q$pivot[seq_len(q$rank)]), drop = FALSE]
  }
  list(rows = rows, sero = s, width = width)
}

# Person i of the likelihood's rows (one unit a person) as rows of its own.
personRows <- function(rows, i) {
  at <- (rows$unitStart[i] + 1):rows$unitStart[i + 1]
  list(y = rows$y[at], x = rows$x[at, , drop = FALSE], z = rows$z[at, , drop = FALSE],
       cd4 = rows$cd4[at], censored = rows$censored[at], unitStart = c(0L, length(at)),
       personStart = 0:1, unitLogWeight = 0)
}

# Least-squares fixed effects of the uncensored rows.
startBeta <- function(rows) {
  stats::lm.fit(rows$x[!rows$censored, , drop = FALSE], rows$y[!rows$censored])$coefficients
}

prepareRows <- function(rows, hermitePoints = 6L) {
  .Call(tarnwick:::`_tarnwick_PrepareSeroconverters`, rows, hermitePoints)
}

# The full parameter vector at the example model's covariance and residual
# variances (or `model`'s: a marker it lacks has variance 1), with beta given.
fullParameters <- function(beta, model = exampleModel()) {
  resid <- c(cd4 = 1, vl = 1)
  resid[names(model$residVar)] <- model$residVar
  c(beta, tarnwick:::factorParameters(model$reCov), log(resid))
}

# Central differences of f at x, step h.
numericGradient <- function(f, x, h = 1e-4) {
  vapply(seq_along(x), function(j) {
    e <- replace(numeric(length(x)), j, h)
    (f(x + e) - f(x - e)) / (2 * h)
  }, numeric(1))
}

# One person's log-likelihood by dense algebra: the observed values' normal
# density times P(censored values below their limits | observed), mvtnorm's
# (Miwa's algorithm, deterministic and accurate to rounding here).
denseLogLik <- function(y, mu, z, cd4, censored, model = exampleModel()) {
  v <- z %*% model$reCov %*% t(z) + diag(ifelse(cd4 == 1, model$residVar[["cd4"]],
                                                 model$residVar[["vl"]]), length(y))
  o <- !censored
  ll <- if (any(o)) mvtnorm::dmvnorm(y[o], mu[o], v[o, o, drop = FALSE], log = TRUE) else 0
  if (!any(censored)) return(ll)
  b <- v[censored, o, drop = FALSE] %*% solve(v[o, o, drop = FALSE])
  m <- mu[censored] + drop(b %*% (y[o] - mu[o]))
  s <- v[censored, censored, drop = FALSE] - b %*% v[o, censored, drop = FALSE]
  if (sum(censored) == 1) return(ll + stats::pnorm(y[censored], m, sqrt(drop(s)), log.p = TRUE))
  ll + log(as.numeric(mvtnorm::pmvnorm(upper = y[censored], mean = m, sigma = s,
                                       algorithm = mvtnorm::Miwa(steps = 4096))))
}

# The rows of one person (personRows()) with its first `k` viral loads
# censored at limits `above` their values.
censorFirst <- function(one, k, above = 0.3) {
  vl <- which(one$cd4 == 0)[seq_len(k)]
  one$censored[vl] <- 1L
  one$y[vl] <- one$y[vl] + above
  one
}

# z-scores of the random-effects covariances and the residual variances of a
# fit against `model`'s (15 and 2 with both markers), on their natural scale:
# the delta method from the covariance of the fit's variance parameters
# (Cholesky factor with log diagonal, log residual variances).
varianceZ <- function(fit, model = exampleModel()) {
  v <- fit$fit$variance
  g <- model$reCov
  q <- nrow(g)
  nl <- q * (q + 1) / 2
  natural <- function(par) {
    l <- tarnwick:::factorFromParameters(par[seq_len(nl)], q)
    c(tcrossprod(l)[lower.tri(g, diag = TRUE)], exp(par[-seq_len(nl)]))
  }
  jac <- vapply(seq_along(v$estimate), function(j) {
    h <- 1e-6 * max(1, abs(v$estimate[j]))
    (natural(replace(v$estimate, j, v$estimate[j] + h)) -
       natural(replace(v$estimate, j, v$estimate[j] - h))) / (2 * h)
  }, numeric(length(v$estimate)))
  se <- sqrt(diag(jac %*% v$vcov %*% t(jac)))
  want <- c(g[lower.tri(g, diag = TRUE)], model$residVar)
  pairs <- which(lower.tri(g, diag = TRUE), arr.ind = TRUE)
  re <- rownames(g)
  stats::setNames((natural(v$estimate) - want) / se,
                  c(sprintf("G[%s,%s]", re[pairs[, 1]], re[pairs[, 2]]),
                    sprintf("residVar[%s]", names(model$residVar))))
}

# nlme's own optimum of a fit made with engine = "nlme": its nlminb, which
# differences the criterion, stops about 2e-3 SE short by ML ("false
# convergence" when pressed), so its BFGS restarts from that stop. The
# log-likelihood, the fixed effects (the fit's tables), reCov, residVar and
# the lme fit.
nlmeOptimum <- function(ref) {
  l <- ref$fit$lme
  control <- nlme::lmeControl(opt = "optim", optimMethod = "BFGS", msTol = 1e-12,
                              msMaxIter = 5000, niterEM = 0, returnObject = TRUE, .relStep = 1e-4)
  best <- nlme::lme(stats::formula(l), data = l$data,
                    random = list(id = l$modelStruct$reStruct[[1]]),
                    weights = l$modelStruct$varStruct, method = ref$fit$method, control = control)
  table <- rbind(ref$fit$cd4, ref$fit$vl)
  table$estimate[!table$fixed] <- nlme::fixef(best)
  table$se[!table$fixed] <- sqrt(diag(best$varFix))
  # one marker: no variance function
  ratio <- if (is.null(best$modelStruct$varStruct)) c(CD4 = 1, VL = 1) else
    stats::coef(best$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
  scale <- ref$fit$reScale
  reCov <- nlme::pdMatrix(best$modelStruct$reStruct[[1]]) * best$sigma^2 * tcrossprod(scale)
  dimnames(reCov) <- dimnames(ref$reCov)
  list(logLik = as.numeric(stats::logLik(best)), table = table, reCov = reCov,
       residVar = c(cd4 = best$sigma^2 * ratio[["CD4"]]^2,
                    vl = best$sigma^2 * ratio[["VL"]]^2)[names(ref$residVar)],
       lme = best)
}

# The value of `expr` (a fit) and the texts of the fit messages it gave, muffled.
with_fit_messages <- function(expr) {
  texts <- character()
  value <- withCallingHandlers(expr, tarnwick_fit_message = function(m) {
    texts <<- c(texts, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, messages = texts)
}
