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
