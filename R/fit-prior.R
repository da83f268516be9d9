# The infection-time prior fitted by maximum likelihood to observed times from
# infection to diagnosis, right-censored where diagnosis had not yet happened.

#' Fit the infection-time prior from times between infection and diagnosis
#'
#' The prior term of the package, `exp(-(priorOffset + w)^priorShape *
#' exp(eta(w)))`, is the survival function `S(w)` of the time `T` from
#' infection to diagnosis: the probability of being still undiagnosed `w`
#' years after infection, with cumulative hazard `H(t) = (priorOffset +
#' t)^priorShape * exp(eta)`. `fitPrior()` fits `priorShape` and `priorCoef`
#' by maximum likelihood for a given `priorOffset`. Since `H(0)` is not zero
#' when `priorOffset > 0`, `T` is taken as a Weibull time `priorOffset + T`
#' left-truncated at `priorOffset`: a person diagnosed at `t` contributes
#' `log h(t) - H(t) + H(0)`, with hazard `h(t) = priorShape * (priorOffset +
#' t)^(priorShape - 1) * exp(eta)`, and a person still undiagnosed at `t`
#' contributes `-H(t) + H(0)`.
#'
#' The linear predictor `eta` has the terms of `priorCoef` (see
#' [tarnwickModel()]): `(Intercept)`, `Age`, `Calendar` or a dummy term such
#' as `gendermale`. Age and calendar time are given at diagnosis (or at the
#' end of follow-up when not diagnosed); as in the package's prior, the third
#' term, which must be `Age` or `Calendar`, is reduced by the time, so that it
#' is the value at infection, a covariate that does not change with `t`.
#'
#' With `priorOffset = 0` this is the Weibull proportional-hazards model that
#' [survival::survreg()] fits with `dist = "weibull"` as `log T = x'beta +
#' sigma * e` (e of the standard minimum extreme-value distribution), whose
#' survival function is `exp(-t^(1 / sigma) * exp(-x'beta / sigma))`. The
#' two map onto each other as `priorShape = 1 / sigma` and `priorCoef =
#' -beta / sigma`, with the third covariate at infection in `x`: from
#' `P(e > u) = exp(-exp(u))`, `P(T > t) = exp(-exp((log t - x'beta) /
#' sigma))`, which equals `exp(-t^priorShape * exp(x'priorCoef))` for every
#' `t` and `x` just when `priorShape = 1 / sigma` and `priorCoef = -beta /
#' sigma`.
#'
#' The package weighs a shift `w` by this survival function. Shifts drawn by
#' [simulateCohort()] and [simulateSeroconverters()] follow the prior term
#' normalised over the interval, not the density of `T`; a prior fitted to
#' such shifts as times to diagnosis (as [crossValidate()] does) comes close
#' to the generating one in its quantiles rather than in its coefficients.
#'
#' The fit maximises the log-likelihood over `log(priorShape)` and the
#' coefficients of centred and scaled covariates with [stats::optim()] (BFGS
#' with the analytic gradient); the standard errors come from the numerically
#' differentiated analytic gradient, by the delta method for `priorShape`.
#'
#' @param time years from infection to diagnosis, or to the end of follow-up
#'   for persons not diagnosed; not negative (positive for diagnosed persons
#'   when `priorOffset` is 0).
#' @param covariates a data frame with one row per time and the columns the
#'   terms need: `age`, `calendar` (years since 2000) at diagnosis or at the
#'   end of follow-up, `gender`, `region`, `trans`.
#' @param diagnosed `TRUE` for persons diagnosed at `time`, `FALSE` for
#'   right-censored times; recycled.
#' @param terms the terms of `priorCoef`, at least 3, the third `"Age"` or
#'   `"Calendar"`.
#' @param priorOffset the non-negative offset added to the time.
#' @param x a fitted prior.
#' @param ... ignored.
#' @return An object of class `"tarnwick_prior"`: a list with `priorCoef`,
#'   `priorShape`, `priorOffset` (usable as the `prior` of [fitModel()]),
#'   `se` (standard errors of `priorShape` and of the coefficients), `vcov`
#'   (the covariance of `log(priorShape)` and the coefficients), `logLik`,
#'   `n`, `diagnosed` (the number of diagnosed persons) and `iterations`.
#' @examples
#' set.seed(1)
#' t <- rweibull(200, shape = 1.4, scale = 6)
#' atDiagnosis <- data.frame(age = runif(200, 20, 50) + t, calendar = runif(200, 5, 15) + t)
#' fitPrior(t, atDiagnosis, terms = c("(Intercept)", "Calendar", "Age"))
#' @export
fitPrior <- function(time, covariates, diagnosed = TRUE,
                     terms = c("(Intercept)", "Calendar", "Age"), priorOffset = 0) {
  priorOffset <- checkNumber(priorOffset, "priorOffset", function(v) v >= 0,
                             "a non-negative number")
  if (!is.numeric(time) || length(time) == 0 || any(!is.finite(time)) || any(time < 0)) {
    inputError("`time` must be a vector of non-negative finite numbers")
  }
  n <- length(time)
  if (!is.logical(diagnosed) || anyNA(diagnosed) || !length(diagnosed) %in% c(1, n)) {
    inputError("`diagnosed` must be TRUE or FALSE, once or once per time")
  }
  diagnosed <- rep_len(diagnosed, n)
  if (!any(diagnosed)) inputError("no person is diagnosed: the prior cannot be fitted")
  if (priorOffset == 0 && any(diagnosed & time == 0)) {
    inputError("a diagnosed person has time 0, which has no density when `priorOffset` is 0")
  }
  x <- priorDesign(covariates, terms, n)
  x[, 3] <- x[, 3] - time
  # centred and scaled columns: b = toCoef %*% b'
  center <- rep(0, ncol(x))
  colScale <- pmax(apply(x, 2, stats::sd), 1e-8)
  intercept <- match("(Intercept)", terms)
  if (!is.na(intercept)) {
    center[-intercept] <- colMeans(x[, -intercept, drop = FALSE])
    colScale[intercept] <- 1
  }
  xs <- sweep(sweep(x, 2, center), 2, colScale, `/`)
  if (!is.na(intercept)) xs[, intercept] <- 1
  toCoef <- diag(1 / colScale, ncol(x))
  if (!is.na(intercept)) toCoef[intercept, ] <- toCoef[intercept, ] - center / colScale
  if (qr(xs)$rank < ncol(xs)) inputError("the prior terms ", quoteAll(terms), " are collinear")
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
  par0 <- c(0, rep(0, ncol(xs)))
  if (!is.na(intercept)) {
    par0[1 + intercept] <- log(sum(d) / sum(time))
  }
  opt <- stats::optim(par0, negLogLik, gradient, method = "BFGS",
                      control = list(maxit = 500, reltol = 1e-12))
  if (opt$convergence != 0) {
    fitError("the prior fit did not converge: ",
             if (is.null(opt$message)) paste("optim code", opt$convergence) else opt$message)
  }
  hessian <- stats::optimHess(opt$par, negLogLik, gradient)
  map <- diag(ncol(xs) + 1)
  map[-1, -1] <- toCoef
  covariance <- map %*% solve(hessian) %*% t(map)
  coefNames <- c("log(priorShape)", terms)
  dimnames(covariance) <- list(coefNames, coefNames)
  estimates <- stats::setNames(drop(toCoef %*% opt$par[-1]), terms)
  shape <- exp(opt$par[1])
  se <- sqrt(diag(covariance))
  structure(list(priorCoef = estimates, priorShape = shape, priorOffset = priorOffset,
                 se = c(priorShape = shape * se[[1]], se[-1]), vcov = covariance,
                 logLik = -opt$value, n = n, diagnosed = sum(diagnosed),
                 iterations = opt$counts[["function"]]),
            class = "tarnwick_prior")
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
  if (!is.character(terms) || length(terms) < 3 || anyNA(terms) || anyDuplicated(terms)) {
    inputError("`terms` must be at least 3 distinct term names")
  }
  if (!terms[3] %in% c("Age", "Calendar")) {
    inputError("the third term must be \"Age\" or \"Calendar\", not ", quoteAll(terms[3]))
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
  cat(sprintf("  prior term exp(-(%s + w)^shape * exp(eta)), shape %.4g (SE %.2g)\n",
              format(x$priorOffset), x$priorShape, x$se[["priorShape"]]))
  tab <- data.frame(estimate = signif(x$priorCoef, 4), se = signif(x$se[-1], 3))
  print(tab)
  invisible(x)
}
