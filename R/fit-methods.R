# The methods of a fitted model: printing, its estimates and their
# uncertainty, its fitted values, predictions and simulations, and the tidy
# tables of the generics package.

#' @rdname fitModel
#' @export
print.tarnwick_fit <- function(x, ...) {
  NextMethod()
  f <- x$fit
  rows <- f$rows[rev(x$markers)]
  cat(sprintf("  fitted on %d seroconverters (%s rows) by %s: log-likelihood %.2f\n",
              f$persons, paste(rows, names(rows), collapse = " and "), f$method, f$logLik))
  if (length(f$fixedAtZero)) {
    cat("  fixed at 0: ", paste(names(f$fixedAtZero), collapse = ", "), "\n", sep = "")
  }
  if (length(x$markers) == 2 && sum(f$oneMarker)) {
    cat(sprintf("  persons with one marker only: %d VL, %d CD4\n", f$oneMarker[["VL"]],
                f$oneMarker[["CD4"]]))
  }
  invisible(x)
}

#' @rdname fitModel
#' @export
summary.tarnwick_fit <- function(object, ...) {
  z <- function(t) if (!is.null(t)) cbind(t, z = t$estimate / t$se)
  structure(list(cd4 = z(object$fit$cd4), vl = z(object$fit$vl), reCov = object$reCov,
                 residVar = object$residVar, model = object),
            class = "summary.tarnwick_fit")
}

#' @rdname fitModel
#' @export
print.summary.tarnwick_fit <- function(x, ...) {
  print(x$model)
  show <- function(t, what) {
    cat("\n", what, " fixed effects (z = estimate / se):\n", sep = "")
    fmt <- function(v, digits) ifelse(is.na(v), "NA", formatC(v, digits = digits, format = "g"))
    print(data.frame(estimate = fmt(t$estimate, 4), se = fmt(t$se, 3),
                     z = ifelse(is.na(t$z), "NA", sprintf("%.2f", t$z)), row.names = t$term))
  }
  if (!is.null(x$cd4)) show(x$cd4, "CD4")
  if (!is.null(x$vl)) show(x$vl, "Viral-load")
  cat("\nRandom-effects covariance:\n")
  print(signif(x$reCov, 4))
  invisible(x)
}

#' Methods for a fitted model
#'
#' The estimates of a model fitted by [fitModel()] and what follows from
#' them. The fixed effects of both markers are named `"CD4:term"` and
#' `"VL:term"`; coefficients fixed at 0 (see [fitModel()]) are 0, with
#' variance 0. The variance parameters are the random-effect SDs
#' (`"sd(cd4Intercept)"` ...), their correlations (`"cor(cd4Intercept,cd4DTime)"`
#' ...) and the residual SDs (`"sd(residual CD4)"`, `"sd(residual VL)"`).
#'
#' * `logLik()` is the maximised REML log-likelihood, with `df` the number
#'   of estimated fixed effects and variance parameters and `nobs` the
#'   number of measurements less the number of estimated fixed effects (as
#'   [nlme::lme()] gives them), so [AIC()] and [BIC()] work; `nobs()` is the
#'   number of measurements.
#' * `confint()` gives Wald intervals: of the fixed effects on their scale,
#'   of the SDs on the log scale and of the correlations on the scale of
#'   `2 atanh(r)`, from the approximate covariance of the variance parameters
#'   (with either engine: the package's from the Hessian of the REML or ML
#'   criterion it maximised, as nlme's intervals take theirs; `NA`, with a
#'   warning, where that is not positive definite).
#' * `fitted()` and `residuals()` are per measurement of the fit, in the
#'   order of its rows (`object$fit$data$measurements`: by person, marker,
#'   time); `level = 1` adds each person's predicted random effects (their
#'   conditional means given the measurements), `level = 0` is the mean.
#' * `predict()` gives the mean of each row of `newdata` at its time since
#'   infection, age, calendar time and covariates: on the model scale
#'   (square-root cells/uL, log10 copies/mL) with `type = "link"`, or
#'   transformed back to cells/uL and copies/mL with `type = "response"`
#'   (the count at the mean of its square root, the copies at the mean of
#'   their log10). It also serves a model that was not fitted.
#' * `simulate()` draws `nsim` seroconverter data sets from the fitted
#'   model with [simulateSeroconverters()], of the fit's number of persons by
#'   default; with a `seed`, the random-number state is restored afterwards,
#'   as [stats::simulate()] does.
#' * `tidy()` is a data frame of the fixed effects (`marker`, `term`,
#'   `estimate`, `std.error`, `statistic`, `p.value`, `fixed`), with
#'   `conf.low` and `conf.high` when `conf.int = TRUE`; `glance()` one row
#'   of the fit's figures.
#' * `update()` refits with changed arguments (the fit keeps its call).
#'
#' @param object,x a model fitted by [fitModel()] (for `predict()`, any model).
#' @param parm names or positions of the parameters, fixed effects first; all
#'   by default.
#' @param level for `confint()`, the confidence level; for `fitted()` and
#'   `residuals()`, 0 for the mean, 1 to add the predicted random effects.
#' @param newdata a data frame with one row per prediction: `marker` (`"VL"`
#'   or `"CD4"`), `time` (years since infection), `age` and `calendar` (years
#'   since 2000) at that time, and the model's covariates (`gender`, `region`,
#'   `trans`); by default the fit's rows.
#' @param type `"link"` for the model scale, `"response"` for cells/uL and
#'   copies/mL.
#' @param nsim number of data sets.
#' @param seed `NULL`, or a seed for [set.seed()].
#' @param n number of persons of each data set.
#' @param conf.int,conf.level whether `tidy()` adds confidence intervals, and
#'   their level.
#' @param ... further arguments: of [simulateSeroconverters()] for
#'   `simulate()`; ignored otherwise.
#' @return `coef()` a named vector; `vcov()` a matrix; `logLik()` an object
#'   of class `"logLik"`; `confint()` a matrix with a row per parameter;
#'   `fitted()`, `residuals()` and `predict()` numeric vectors; `simulate()` a
#'   list of `nsim` lists of `measurements` and `persons`, with the attribute
#'   `seed`; `tidy()` and `glance()` data frames.
#' @name tarnwick_fit
#' @examples
#' \donttest{
#' set.seed(1)
#' sero <- simulateSeroconverters(exampleModel(), 150)
#' fit <- fitModel(sero$measurements, sero$persons, prior = exampleModel(),
#'                 levels = list(region = "west", trans = "sexual"))
#' head(coef(fit))
#' AIC(fit)
#' confint(fit, c("CD4:(Intercept)", "sd(residual VL)"))
#' predict(fit, data.frame(marker = "CD4", time = 0:5, age = 30 + 0:5, calendar = 10 + 0:5,
#'                         gender = "male", region = "west", trans = "sexual"),
#'         type = "response")
#' tidy(fit)[1:3, ]
#' glance(fit)
#' }
NULL

#' @rdname tarnwick_fit
#' @export
coef.tarnwick_fit <- function(object, ...) {
  f <- object$fit
  stats::setNames(c(f$cd4$estimate, f$vl$estimate),
                  c(sprintf("CD4:%s", f$cd4$term), sprintf("VL:%s", f$vl$term)))
}

#' @rdname tarnwick_fit
#' @export
vcov.tarnwick_fit <- function(object, ...) object$fit$vcov

#' @rdname tarnwick_fit
#' @export
logLik.tarnwick_fit <- function(object, ...) {
  f <- object$fit
  p <- sum(!c(f$cd4$fixed, f$vl$fixed))
  structure(f$logLik, df = as.numeric(p + length(f$varPar$estimate)),
            nobs = as.numeric(stats::nobs(object) - if (identical(f$method, "ML")) 0 else p),
            class = "logLik")
}

#' @rdname tarnwick_fit
#' @export
nobs.tarnwick_fit <- function(object, ...) sum(object$fit$rows)

#' @rdname tarnwick_fit
#' @export
confint.tarnwick_fit <- function(object, parm, level = 0.95, ...) {
  level <- checkedLevel(level)
  zq <- stats::qnorm((1 + level) / 2)
  est <- stats::coef(object)
  se <- sqrt(diag(stats::vcov(object)))
  v <- object$fit$varPar
  vse <- sqrt(diag(v$vcov))
  back <- function(theta, name) ifelse(startsWith(name, "cor("), tanh(theta / 2), exp(theta))
  out <- rbind(cbind(est - zq * se, est + zq * se),
               cbind(back(v$estimate - zq * vse, names(v$estimate)),
                     back(v$estimate + zq * vse, names(v$estimate))))
  pct <- paste(format(100 * c(1 - level, 1 + level) / 2, trim = TRUE, scientific = FALSE), "%")
  dimnames(out) <- list(c(names(est), names(v$estimate)), pct)
  if (!missing(parm)) {
    unknown <- if (is.character(parm)) setdiff(parm, rownames(out)) else
      parm[!parm %in% seq_len(nrow(out))]
    if (length(unknown)) inputError("`parm` has unknown parameter(s) ", quoteAll(unknown))
    out <- out[parm, , drop = FALSE]
  }
  if (anyNA(out)) {
    warning(classedCondition("warning", paste0(
      "no intervals of the variance parameters: their approximate covariance is not positive ",
      "definite"), "tarnwick_fit_warning"))
  }
  out
}

#' @rdname tarnwick_fit
#' @export
fitted.tarnwick_fit <- function(object, level = 1, ...) {
  if (!is.numeric(level) || length(level) != 1 || !level %in% 0:1) {
    inputError("`level` must be 0 or 1")
  }
  rows <- fitRows(object)
  mu <- stats::predict(object, rows)
  if (level == 0) return(mu)
  sero <- object$fit$data
  z <- reDesign(rows)[, rownames(object$reCov), drop = FALSE]
  deviation <- sero$measurements$value - mu
  residVar <- object$residVar[ifelse(rows$marker == "CD4", "cd4", "vl")]
  precision <- solve(object$reCov)
  # conditional means of each person's random effects given the measurements:
  # (D^-1 + Z' R^-1 Z)^-1 Z' R^-1 (y - X beta)
  re <- vapply(split(seq_along(mu), sero$person), function(i) {
    zi <- z[i, , drop = FALSE] / residVar[i]
    drop(solve(precision + crossprod(zi, z[i, , drop = FALSE]), crossprod(zi, deviation[i])))
  }, numeric(ncol(z)))
  mu + rowSums(z * t(re)[sero$person, , drop = FALSE])
}

#' @rdname tarnwick_fit
#' @export
residuals.tarnwick_fit <- function(object, level = 1, ...) {
  object$fit$data$measurements$value - stats::fitted(object, level)
}

#' @rdname tarnwick_fit
#' @export
predict.tarnwick_model <- function(object, newdata, type = c("link", "response"), ...) {
  type <- match.arg(type)
  if (missing(newdata)) {
    if (!inherits(object, "tarnwick_fit")) inputError("`newdata` is needed for a model that was not fitted")
    newdata <- fitRows(object)
  }
  covariates <- names(object$levels)
  if (!is.data.frame(newdata)) inputError("`newdata` must be a data frame")
  lacking <- setdiff(c("marker", "time", "age", "calendar", covariates), names(newdata))
  if (length(lacking)) inputError("`newdata` lack column(s) ", quoteAll(lacking))
  marker <- as.character(newdata$marker)
  if (anyNA(marker) || !all(marker %in% markers)) {
    inputError("column \"marker\" of `newdata` must hold \"VL\" or \"CD4\"")
  }
  # the markers whose coefficients the model has
  has <- c(VL = length(object$vlCoef) > 0, CD4 = length(object$cd4Coef) > 0)
  lacked <- setdiff(marker, markers[has])
  if (length(lacked)) inputError("the model has no ", quoteAll(lacked), " terms to predict with")
  for (v in c("time", "age", "calendar")) {
    if (!is.numeric(newdata[[v]]) || any(!is.finite(newdata[[v]]))) {
      inputError("column \"", v, "\" of `newdata` must hold finite numbers")
    }
  }
  if (any(newdata$time < 0)) inputError("column \"time\" of `newdata` must not be negative")
  for (v in covariates) {
    bad <- setdiff(as.character(newdata[[v]]), object$levels[[v]])
    if (length(bad)) {
      inputError("column \"", v, "\" of `newdata` has level(s) ", quoteAll(bad),
                 " that the model lacks")
    }
  }
  layout <- modelLayout(object)
  ageInf <- newdata$age - newdata$time
  calendarInf <- newdata$calendar - newdata$time
  # rows sharing the values at infection and the covariates share a design
  key <- do.call(paste, c(list(ageInf, calendarInf), lapply(newdata[covariates], as.character)))
  out <- numeric(nrow(newdata))
  for (i in split(seq_len(nrow(newdata)), key)) {
    dummies <- dummyValues(newdata[i[1], covariates, drop = FALSE], object)
    for (m in markers) {
      at <- i[marker[i] == m]
      if (!length(at)) next
      spec <- if (m == "CD4") list(layout$cd4$terms, object$cd4Coef) else
        list(layout$vl$terms, object$vlCoef)
      x <- termDesign(spec[[1]], newdata$time[at], ageInf[i[1]], calendarInf[i[1]], dummies, 0)
      out[at] <- drop(x %*% spec[[2]])
    }
  }
  if (type == "response") out <- ifelse(marker == "CD4", out^2, 10^out)
  out
}

# The fit's rows with the persons' covariates, as predict() takes them.
fitRows <- function(object) {
  sero <- object$fit$data
  cbind(sero$measurements[c("marker", "time", "age", "calendar")],
        sero$persons[sero$person, names(object$levels), drop = FALSE], row.names = NULL)
}

# The random-effects columns of rows of either marker.
reDesign <- function(rows) {
  cd4 <- rows$marker == "CD4"
  vl <- !cd4
  since <- rows$time
  cbind(cd4Intercept = cd4, cd4DTime = cd4 * since, vlIntercept = vl, vlDTime = vl * since,
        vlLogDTime = vl * log(since + modelConstants()$logDTimeOffset))
}

#' @rdname tarnwick_fit
#' @export
simulate.tarnwick_fit <- function(object, nsim = 1, seed = NULL, n = object$fit$persons, ...) {
  checkWholeNumber(nsim, "nsim", 1L)
  if (!is.null(seed)) {
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (had) state <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    on.exit(if (had) assign(".Random.seed", state, envir = globalenv()) else
      rm(".Random.seed", envir = globalenv()))
  }
  model <- validateModel(object)
  structure(lapply(seq_len(nsim), function(i) simulateSeroconverters(model, n, ...)),
            seed = seed)
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @rdname tarnwick_fit
#' @export
tidy.tarnwick_fit <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  f <- x$fit
  tab <- rbind(f$cd4, f$vl)
  out <- data.frame(marker = rep(c("CD4", "VL"), c(NROW(f$cd4), NROW(f$vl))), term = tab$term,
                    estimate = tab$estimate, std.error = tab$se,
                    statistic = tab$estimate / tab$se,
                    p.value = 2 * stats::pnorm(-abs(tab$estimate / tab$se)), fixed = tab$fixed)
  if (conf.int) {
    ci <- suppressWarnings(stats::confint(x, seq_len(nrow(out)), level = conf.level))
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
  }
  out
}

#' @rdname tarnwick_fit
#' @export
glance.tarnwick_fit <- function(x, ...) {
  ll <- stats::logLik(x)
  data.frame(persons = x$fit$persons, nobs = stats::nobs(x), df = attr(ll, "df"),
             logLik = as.numeric(ll), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             sigmaCD4 = sqrt(x$residVar["cd4"][[1]]), sigmaVL = sqrt(x$residVar["vl"][[1]]),
             method = if (is.null(x$fit$method)) "REML" else x$fit$method)
}
