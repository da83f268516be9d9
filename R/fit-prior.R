# The infection-time prior fitted by maximum likelihood to observed times from
# infection to diagnosis, right-censored where diagnosis had not yet happened.

#' Fit the infection-time prior from times between infection and diagnosis
#'
#' The package weighs a shift `w` by the prior term
#' `S(w) = exp(-(priorOffset + w)^priorShape * exp(eta(w)))`, so the prior
#' distribution of the shift that the posterior assumes is `S` normalised
#' over the interval from `lower` to `upper`. `fitPrior()` fits `priorShape` and `priorCoef` by
#' maximum likelihood for a given `priorOffset`, in one of two meanings of
#' `S`:
#'
#' * `meaning = "shift"` (the default): the observed times are draws of the
#'   shift, so a time `t` has the density `S(t) / integral(S, lower, upper)`,
#'   and a time right-censored at `t` (a person not yet diagnosed `t` years
#'   after infection) contributes `P(W > t) = integral(S, t, upper) /
#'   integral(S, lower, upper)`. The prior the posterior then uses is the
#'   distribution of the delays it was fitted to, as [simulateCohort()],
#'   [simulateSeroconverters()] and [crossValidate()] take it. Times must lie
#'   in `[lower, upper]` (right-censored ones below `upper`).
#' * `meaning = "delay"`: `S` is the survival function of the time `T` from
#'   infection to diagnosis, with cumulative hazard `H(t) = (priorOffset +
#'   t)^priorShape * exp(eta)`; since `H(0)` is not zero when `priorOffset >
#'   0`, `T` is taken as a Weibull time `priorOffset + T` left-truncated at
#'   `priorOffset`: a person diagnosed at `t` contributes `log h(t) - H(t) +
#'   H(0)`, with hazard `h(t) = priorShape * (priorOffset + t)^(priorShape -
#'   1) * exp(eta)`, and a person still undiagnosed at `t` contributes `-H(t)
#'   + H(0)`. The posterior's weight `S(w)` is then the distribution of the
#'   time since infection of persons still undiagnosed at a given date when
#'   infections happen at a constant rate, not that of the delays at
#'   diagnosis: use it when the prior is to describe such persons, or to
#'   compare with a survival fit. With `priorOffset = 0` it is the Weibull
#'   proportional-hazards model that [survival::survreg()] fits with `dist =
#'   "weibull"` as `log T = x'beta + sigma * e`, with `priorShape = 1 /
#'   sigma` and `priorCoef = -beta / sigma`.
#'
#' The linear predictor `eta` has the terms of `priorCoef` (see
#' [tarnwickModel()]): `(Intercept)`, `Age`, `Calendar` or a dummy term such
#' as `gendermale`, any number of them from one upward. Age and calendar time
#' are given at diagnosis (or at the end of follow-up when not diagnosed). As
#' in the package's prior, one of them, the shifted term, is reduced by the
#' shift (`"shift"`) or by the time (`"delay"`), so that it is the value at
#' infection: with three or more terms of which one is `Age` or `Calendar`,
#' the third term must be one of them; with fewer, the last of them is
#' shifted, and the returned `priorCoef` puts it third, after the other terms
#' and zero coefficients of unused ones. Terms without `Age` and `Calendar` need no
#' shifted term: the model adds a zero `Age` (see [tarnwickModel()]).
#'
#' With few persons for its terms, the times of some covariate values can
#' look cut off sharply; the normalised prior term follows such a cut-off
#' with an ever larger shape, so the likelihood has no maximum: a fit that
#' ends with a shape above 20 stops with an error of class
#' `"tarnwick_fit_error"` that says so.
#'
#' The fit maximises the log-likelihood over `log(priorShape)` and the
#' coefficients of centred and scaled covariates with [stats::optim()] (BFGS
#' with the analytic gradient); the standard errors come from the numerically
#' differentiated analytic gradient, by the delta method for `priorShape`.
#' The integrals of `S` are sums over a composite Gauss-Legendre rule whose
#' panels halve towards the lower end, where a prior with a high rate keeps
#' its mass (the log-likelihood agrees with [stats::integrate()]'s to 1e-9).
#' Where neither `Age` nor `Calendar` is a term, `eta` does not change with
#' the shift and the integrals have a closed form through [stats::pgamma()],
#' against which the tests check the rule.
#'
#' @param time years from infection to diagnosis, or to the end of follow-up
#'   for persons not diagnosed; not negative (positive for diagnosed persons
#'   when `priorOffset` is 0 and `meaning` is `"delay"`).
#' @param covariates a data frame with one row per time and the columns the
#'   terms need: `age`, `calendar` (years since 2000) at diagnosis or at the
#'   end of follow-up, and the covariates of the dummy terms (such as
#'   `gender`).
#' @param diagnosed `TRUE` for persons diagnosed at `time`, `FALSE` for
#'   right-censored times; recycled.
#' @param terms the terms of `priorCoef` (see Details).
#' @param priorOffset the non-negative offset added to the time.
#' @param lower,upper the interval of the shift, as in [buildCohort()]; used
#'   by `meaning = "shift"`.
#' @param meaning `"shift"` or `"delay"` (see Details).
#' @param x a fitted prior.
#' @param ... ignored.
#' @return An object of class `"tarnwick_prior"`: a list with `priorCoef`,
#'   `priorShape`, `priorOffset` (usable as the `prior` of [fitModel()]),
#'   `se` (standard errors of `priorShape` and of the fitted coefficients),
#'   `vcov` (the covariance of `log(priorShape)` and the fitted coefficients),
#'   `logLik`, `n`, `diagnosed` (the number of diagnosed persons),
#'   `iterations`, `meaning` and `interval`.
#' @examples
#' set.seed(1)
#' sim <- simulateCohort(exampleModel(), 300)
#' atDiagnosis <- data.frame(sim$persons, age = 40, calendar = 10)
#' first <- !duplicated(sim$measurements$id)
#' atDiagnosis$age <- (sim$measurements$age - sim$measurements$time)[first]
#' fitPrior(sim$persons$trueShift, atDiagnosis, terms = c("(Intercept)", "gendermale", "Age"),
#'          priorOffset = 0.05)
#' # the survival-function meaning, on times of persons followed from infection
#' t <- rweibull(200, shape = 1.4, scale = 6)
#' atEnd <- data.frame(age = runif(200, 20, 50) + t, calendar = runif(200, 5, 15) + t)
#' fitPrior(t, atEnd, terms = c("(Intercept)", "Calendar", "Age"), meaning = "delay")
#' @export
fitPrior <- function(time, covariates, diagnosed = TRUE,
                     terms = c("(Intercept)", "Calendar", "Age"), priorOffset = 0,
                     lower = 0, upper = 15, meaning = c("shift", "delay")) {
  meaning <- match.arg(meaning)
  priorOffset <- checkNumber(priorOffset, "priorOffset", function(v) v >= 0,
                             "a non-negative number")
  interval <- checkInterval(lower, upper)
  if (!is.numeric(time) || length(time) == 0 || any(!is.finite(time)) || any(time < 0)) {
    inputError("`time` must be a vector of non-negative finite numbers")
  }
  n <- length(time)
  if (!is.logical(diagnosed) || anyNA(diagnosed) || !length(diagnosed) %in% c(1, n)) {
    inputError("`diagnosed` must be TRUE or FALSE, once or once per time")
  }
  diagnosed <- rep_len(diagnosed, n)
  if (!any(diagnosed)) inputError("no person is diagnosed: the prior cannot be fitted")
  if (meaning == "shift") {
    outside <- time < interval[["lower"]] | time > interval[["upper"]] |
      (!diagnosed & time == interval[["upper"]])
    if (any(outside)) {
      inputError(plural(sum(outside), "time"), " outside the interval of the shift [",
                 format(interval[["lower"]]), ", ", format(interval[["upper"]]),
                 "] (right-censored ones below its end): set `lower` and `upper` to hold them")
    }
  } else if (priorOffset == 0 && any(diagnosed & time == 0)) {
    inputError("a diagnosed person has time 0, which has no density when `priorOffset` is 0")
  }
  layout <- priorTermLayout(terms)
  x <- priorDesign(covariates, terms, n)
  shifted <- match(layout$shifted, terms)
  if (meaning == "delay" && !is.na(shifted)) x[, shifted] <- x[, shifted] - time
  # centred and scaled columns: b = toCoef %*% b'
  center <- rep(0, ncol(x))
  colScale <- pmax(apply(x, 2, stats::sd), 1e-8)
  intercept <- match("(Intercept)", terms)
  if (!is.na(intercept)) {
    center[-intercept] <- colMeans(x[, -intercept, drop = FALSE])
    colScale[intercept] <- 1
  } else if (n == 1) {
    colScale[] <- 1
  }
  xs <- sweep(sweep(x, 2, center), 2, colScale, `/`)
  if (!is.na(intercept)) xs[, intercept] <- 1
  toCoef <- diag(1 / colScale, ncol(x))
  if (!is.na(intercept)) toCoef[intercept, ] <- toCoef[intercept, ] - center / colScale
  if (qr(xs)$rank < ncol(xs)) inputError("the prior terms ", quoteAll(terms), " are collinear")
  lik <- if (meaning == "shift") {
    shiftLikelihood(xs, time, diagnosed, priorOffset, interval,
                    if (is.na(shifted)) NULL else list(column = shifted, scale = colScale[shifted]))
  } else {
    delayLikelihood(xs, time, diagnosed, priorOffset)
  }
  par0 <- c(0, rep(0, ncol(xs)))
  if (!is.na(intercept)) {
    par0[1 + intercept] <- log(sum(diagnosed) / sum(time))
  }
  opt <- stats::optim(par0, lik$negLogLik, lik$gradient, method = "BFGS",
                      control = list(maxit = 1000, reltol = 1e-12))
  if (meaning == "shift" && exp(opt$par[1]) > maxShiftShape) {
    fitError(sprintf(paste0(
      "the prior fit found no maximum: the shape rises without end (%.3g when stopped), as the ",
      "times end sharply at some covariate values and the normalised prior term follows; use ",
      "fewer terms or more persons"), exp(opt$par[1])))
  }
  if (opt$convergence != 0) {
    fitError("the prior fit did not converge: ",
             if (is.null(opt$message)) paste("optim code", opt$convergence) else opt$message)
  }
  hessian <- stats::optimHess(opt$par, lik$negLogLik, lik$gradient)
  map <- diag(ncol(xs) + 1)
  map[-1, -1] <- toCoef
  inverse <- tryCatch(solve(hessian), error = function(e) {
    fitError("the prior fit has a singular Hessian (", conditionMessage(e), "): the data do ",
             "not identify the terms ", quoteAll(terms), "; use fewer terms")
  })
  covariance <- map %*% inverse %*% t(map)
  coefNames <- c("log(priorShape)", terms)
  dimnames(covariance) <- list(coefNames, coefNames)
  estimates <- stats::setNames(drop(toCoef %*% opt$par[-1]), terms)
  shape <- exp(opt$par[1])
  se <- sqrt(diag(covariance))
  priorCoef <- stats::setNames(rep(0, length(layout$terms)), layout$terms)
  priorCoef[terms] <- estimates
  structure(list(priorCoef = priorCoef, priorShape = shape, priorOffset = priorOffset,
                 se = c(priorShape = shape * se[[1]], se[-1]), vcov = covariance,
                 logLik = -opt$value, n = n, diagnosed = sum(diagnosed),
                 iterations = opt$counts[["function"]], meaning = meaning,
                 interval = interval),
            class = "tarnwick_prior")
}

# Beyond this shape the prior term is flat and then drops within a few per cent
# of its scale: a cut-off, not a delay distribution.
maxShiftShape <- 20

# The order of the fitted prior's terms for the model, whose third term is the
# shifted one: `terms`, with zero-coefficient unused terms put before the
# shifted term when fewer than three precede it.
priorTermLayout <- function(terms) {
  if (!is.character(terms) || length(terms) == 0 || anyNA(terms) || anyDuplicated(terms)) {
    inputError("`terms` must be distinct term names, at least one")
  }
  timed <- which(terms %in% c("Age", "Calendar"))
  if (length(timed) == 0) return(list(terms = terms, shifted = NA_character_))
  if (length(terms) >= 3) {
    if (!terms[3] %in% c("Age", "Calendar")) {
      inputError("the third term must be \"Age\" or \"Calendar\", not ", quoteAll(terms[3]))
    }
    return(list(terms = terms, shifted = terms[3]))
  }
  shifted <- terms[max(timed)]
  others <- setdiff(terms, shifted)
  fillers <- setdiff(c("(Intercept)", "Calendar", "Age"), terms)[seq_len(2 - length(others))]
  list(terms = c(others, fillers, shifted), shifted = shifted)
}

# Log-likelihood of times as draws of the shift from the prior term normalised
# over the interval; `shift` is the shifted column and its scale, or NULL.
shiftLikelihood <- function(xs, time, diagnosed, priorOffset, interval, shift) {
  lower <- interval[["lower"]]
  upper <- interval[["upper"]]
  censored <- which(!diagnosed)
  d <- which(diagnosed)
  whole <- priorRule(rep(lower, nrow(xs)), upper)
  beyond <- priorRule(time[censored], upper)
  slope <- function(par) if (is.null(shift)) 0 else par[1 + shift$column] / shift$scale
  # u = (offset + w)^shape exp(eta(w)) at the shifts w of each row
  cumulative <- function(par, eta, w) {
    exp(exp(par[1]) * log(priorOffset + w) + eta - slope(par) * w)
  }
  # the log of each row's integral of exp(-u) over its rule, and the expected u,
  # u w and u log(offset + w) under the normalised integrand
  integrals <- function(par, eta, rule) {
    u <- cumulative(par, eta, rule$w)
    least <- u[cbind(seq_len(nrow(u)), max.col(-u, "first"))]
    g <- rule$weight * exp(least - u)
    total <- rowSums(g)
    k <- exp(par[1])
    list(log = log(total) - least,
         u = rowSums(g * u) / total, uw = rowSums(g * u * rule$w) / total,
         ulog = k * rowSums(g * u * log(priorOffset + rule$w)) / total)
  }
  evaluate <- function(par) {
    eta <- drop(xs %*% par[-1])
    k <- exp(par[1])
    ud <- drop(cumulative(par, eta[d], time[d]))
    full <- integrals(par, eta, whole)
    cens <- integrals(par, eta[censored], beyond)
    loglik <- -sum(ud) + sum(cens$log) - sum(full$log)
    # d logLik / d eta per row, and the terms that the shifted column and the
    # shape add
    byRow <- full$u
    byRow[d] <- byRow[d] - ud
    byRow[censored] <- byRow[censored] - cens$u
    gradient <- drop(crossprod(xs, byRow))
    if (!is.null(shift)) {
      extra <- sum(ud * time[d]) + sum(cens$uw) - sum(full$uw)
      gradient[shift$column] <- gradient[shift$column] + extra / shift$scale
    }
    atZero <- ud == 0  # a time 0 with offset 0: u and its derivative vanish
    dShape <- -k * sum((ud * log(priorOffset + time[d]))[!atZero]) - sum(cens$ulog) +
      sum(full$ulog)
    list(value = -loglik, gradient = -c(dShape, gradient))
  }
  last <- list(par = NULL)
  remembered <- function(par) {
    # optim asks for the value and the gradient at the same point in turn
    if (!identical(par, last$par)) last <<- c(list(par = par), evaluate(par))
    last
  }
  list(negLogLik = function(par) remembered(par)$value,
       gradient = function(par) remembered(par)$gradient)
}

# Nodes and weights of a composite Gauss-Legendre rule on [from, upper] for
# each `from`: 12 nodes on each of 15 panels, halving towards `from`.
priorRule <- function(from, upper) {
  breaks <- c(0, 2^-(14:0))
  m <- 12L
  j <- seq_len(m - 1L)
  jacobi <- matrix(0, m, m)
  jacobi[cbind(j, j + 1L)] <- jacobi[cbind(j + 1L, j)] <- j / sqrt(4 * j^2 - 1)
  e <- eigen(jacobi, symmetric = TRUE)
  half <- diff(breaks) / 2
  s <- as.vector(outer(e$values, half) + rep(breaks[-1] - half, each = m))
  v <- as.vector(outer(2 * e$vectors[1, ]^2, half))
  len <- upper - from
  list(w = from + outer(len, s), weight = outer(len, v))
}

# Log-likelihood of times to diagnosis with the prior term as their survival
# function, left-truncated at the offset.
delayLikelihood <- function(xs, time, diagnosed, priorOffset) {
  u <- log(priorOffset + time)
  u0 <- if (priorOffset > 0) log(priorOffset) else -Inf
  d <- as.numeric(diagnosed)
  parts <- function(par) {
    k <- exp(par[1])
    eta <- drop(xs %*% par[-1])
    a <- exp(k * u + eta)
    a0 <- if (priorOffset > 0) exp(k * u0 + eta) else 0
    list(k = k, eta = eta, a = a, a0 = a0)
  }
  negLogLik <- function(par) {
    p <- parts(par)
    -sum(d * (log(p$k) + (p$k - 1) * u + p$eta) - p$a + p$a0)
  }
  gradient <- function(par) {
    p <- parts(par)
    dk <- sum(d * (1 / p$k + u) - p$a * u + (if (priorOffset > 0) p$a0 * u0 else 0))
    -c(p$k * dk, drop(crossprod(xs, d - p$a + p$a0)))
  }
  list(negLogLik = negLogLik, gradient = gradient)
}

# The column of the table whose name and one of whose values make the dummy
# term; else the first column whose name begins it; NA when none does.
dummyOwner <- function(term, table) {
  named <- names(table)[startsWith(term, names(table))]
  made <- vapply(named, function(v) any(paste0(v, as.character(table[[v]])) == term), NA)
  c(named[made], named, NA_character_)[1]
}

# Rows of the prior terms' covariates: 1, age, calendar time or a dummy.
priorDesign <- function(covariates, terms, n) {
  if (!is.data.frame(covariates) || nrow(covariates) != n) {
    inputError("`covariates` must be a data frame with one row per time")
  }
  column <- function(term) {
    if (term == "(Intercept)") return(rep(1, n))
    name <- if (term %in% c("Age", "Calendar")) tolower(term) else dummyOwner(term, covariates)
    if (is.na(name)) inputError("unknown prior term ", quoteAll(term))
    if (!name %in% names(covariates)) {
      inputError("`covariates` lack column \"", name, "\" for the term ", quoteAll(term))
    }
    v <- covariates[[name]]
    if (term %in% c("Age", "Calendar")) {
      if (!is.numeric(v) || any(!is.finite(v))) {
        inputError("column \"", name, "\" must hold finite numbers")
      }
      return(as.numeric(v))
    }
    level <- substring(term, nchar(name) + 1)
    if (!any(as.character(v) == level, na.rm = TRUE)) {
      inputError("the term ", quoteAll(term), ": no person has ", name, " \"", level, "\"")
    }
    as.numeric(as.character(v) == level)
  }
  matrix(vapply(terms, column, numeric(n)), n, length(terms), dimnames = list(NULL, terms))
}

#' @rdname fitPrior
#' @export
print.tarnwick_prior <- function(x, ...) {
  cat(sprintf("tarnwick prior fitted on %d persons (%d diagnosed): log-likelihood %.2f\n", x$n,
              x$diagnosed, x$logLik))
  cat(sprintf("  prior term exp(-(%s + w)^shape * exp(eta)), shape %.4g (SE %.2g), %s\n",
              format(x$priorOffset), x$priorShape, x$se[["priorShape"]],
              if (identical(x$meaning, "delay")) "the survival function of the delay" else
                sprintf("normalised over [%s, %s] as the distribution of the shift",
                        format(x$interval[["lower"]]), format(x$interval[["upper"]]))))
  tab <- data.frame(estimate = signif(x$priorCoef, 4),
                    se = signif(unname(x$se[-1][names(x$priorCoef)]), 3))
  print(tab)
  invisible(x)
}
