# The seroconverter model's own fit: the exact likelihood in C++ (profiled
# REML or ML on point, uncensored data; the ML likelihood with censored viral
# loads and infection windows otherwise), maximised by nlminb with its
# analytic gradient.

# Infection windows: `infectionLower` and `infectionUpper` of `persons` (Dates,
# or years since 2000 as `calendar`), NA for a point infection time. A window
# person's `time` is taken from the end of the window (calendar -
# infectionUpper); returns the measurements so rewritten and each person's
# window width (0 for a point), in the order of `persons`.
infectionWindows <- function(measurements, persons) {
  lower <- persons$infectionLower
  upper <- persons$infectionUpper
  width <- numeric(nrow(persons))
  if (is.null(lower) && is.null(upper)) return(list(measurements = measurements, width = width))
  if (is.null(lower) || is.null(upper)) {
    inputError("`persons` needs both columns \"infectionLower\" and \"infectionUpper\", or neither")
  }
  asYears <- function(v, name) {
    if (inherits(v, "Date")) return(as.numeric(v - calendarOrigin) / yearDays)
    if (!is.numeric(v)) inputError("column \"", name, "\" of `persons` must hold Dates or years")
    as.numeric(v)
  }
  lower <- asYears(lower, "infectionLower")
  upper <- asYears(upper, "infectionUpper")
  key <- as.character(persons$id)
  one <- is.na(lower) != is.na(upper)
  backwards <- !is.na(lower) & !is.na(upper) & lower > upper
  of <- match(as.character(measurements$id), key)
  firstSeen <- as.numeric(tapply(measurements$calendar, factor(of, seq_along(key)), min))
  late <- (upper > firstSeen) %in% TRUE
  stopOnProblems(bindProblems(list(
    problemTable(key[one], NA, "infectionLower", NA,
                 rep("a window needs both infectionLower and infectionUpper", sum(one))),
    problemTable(key[backwards], NA, "infectionUpper", upper[backwards],
                 rep("infectionUpper is before infectionLower", sum(backwards))),
    problemTable(key[late], NA, "infectionUpper", upper[late],
                 rep("infectionUpper is after the first measurement", sum(late))))))
  inWindow <- !is.na(lower)
  at <- inWindow[of] & !is.na(of)
  measurements$time[at] <- measurements$calendar[at] - upper[of[at]]
  width[inWindow] <- upper[inWindow] - lower[inWindow]
  list(measurements = measurements, width = width)
}

# Gauss-Legendre nodes and weights on [0, 1] (Golub-Welsch).
legendreRule <- function(points) {
  if (points == 1) return(list(nodes = 0.5, weights = 1))
  k <- seq_len(points - 1)
  jacobi <- matrix(0, points, points)
  jacobi[cbind(k, k + 1)] <- jacobi[cbind(k + 1, k)] <- k / sqrt(4 * k^2 - 1)
  e <- eigen(jacobi, symmetric = TRUE)
  o <- order(e$values)
  list(nodes = (e$values[o] + 1) / 2, weights = e$vectors[1, o]^2)
}

# The stacked fixed- and random-effects designs of the kept terms at shifts
# `w` (one per row of the measurements, 0 for the recorded time): the random
# effects of the markers `keep` names, CD4 first.
stackedDesign <- function(sero, keep, levels, w = 0) {
  meas <- sero$measurements
  personOf <- sero$person
  w <- rep_len(w, nrow(meas))
  dummies <- dummyMatrix(sero$persons, levels)
  n <- nrow(meas)
  present <- intersect(c("cd4", "vl"), names(keep))
  x <- matrix(0, n, length(keep$cd4) + length(keep$vl))
  reCols <- list(cd4 = c(cd4Intercept = "(Intercept)", cd4DTime = "DTime"),
                 vl = c(vlIntercept = "(Intercept)", vlDTime = "DTime", vlLogDTime = "LogDTime"))
  reTerms <- unlist(lapply(reCols[present], names), use.names = FALSE)
  z <- matrix(0, n, length(reTerms), dimnames = list(NULL, reTerms))
  cols <- list(cd4 = seq_along(keep$cd4), vl = length(keep$cd4) + seq_along(keep$vl))
  for (m in present) {
    rows <- which(meas$marker == toupper(m))
    termNames <- union(keep[[m]], reCols[[m]])
    d <- termDesign(termNames, meas$time[rows], sero$ageInf[personOf[rows]],
                    sero$calendarInf[personOf[rows]],
                    asplit(dummies[personOf[rows], , drop = FALSE], 2), w[rows])
    x[rows, cols[[m]]] <- d[, keep[[m]]]
    z[rows, names(reCols[[m]])] <- d[, reCols[[m]]]
  }
  list(x = x, z = z)
}

# The rows the likelihood reads: every person a unit, or with a window one
# unit per Gauss-Legendre node of the window, the design rebuilt at its shift.
seroconverterRows <- function(sero, keep, levels, width, windowPoints) {
  meas <- sero$measurements
  persons <- nrow(sero$persons)
  rule <- legendreRule(windowPoints)
  unitCount <- ifelse(width[seq_len(persons)] > 0, windowPoints, 1L)
  byPerson <- split(seq_len(nrow(meas)), factor(sero$person, seq_len(persons)))
  at <- unlist(lapply(seq_len(persons), function(i) rep(byPerson[[i]], unitCount[i])))
  node <- unlist(lapply(seq_len(persons), function(i) {
    if (unitCount[i] == 1) rep(0L, length(byPerson[[i]])) else rep(seq_len(unitCount[i]), each = length(byPerson[[i]]))
  }))
  shift <- ifelse(node > 0, rule$nodes[pmax(node, 1)] * width[sero$person[at]], 0)
  unit <- cumsum(c(TRUE, diff(sero$person[at]) != 0 | diff(node) != 0))
  expanded <- sero
  expanded$measurements <- meas[at, , drop = FALSE]
  expanded$person <- sero$person[at]
  d <- stackedDesign(expanded, keep, levels, shift)
  unitPerson <- sero$person[at][!duplicated(unit)]
  unitNode <- node[!duplicated(unit)]
  censored <- if (is.null(meas$censored)) logical(nrow(meas)) else meas$censored
  list(y = meas$value[at], x = d$x, z = d$z, cd4 = as.integer(meas$marker[at] == "CD4"),
       censored = as.integer(censored[at]),
       unitStart = c(match(seq_len(max(unit)), unit) - 1L, length(unit)),
       personStart = c(match(seq_len(persons), unitPerson) - 1L, length(unitPerson)),
       unitLogWeight = ifelse(unitNode > 0, log(rule$weights[pmax(unitNode, 1)]), 0))
}

# Lower Cholesky factor <-> its free parameters (diagonal on the log scale).
factorParameters <- function(g) lowerParameters(t(chol(g)))
lowerParameters <- function(l) {
  diag(l) <- log(diag(l))
  l[lower.tri(l, diag = TRUE)]
}
factorFromParameters <- function(par, q) {
  l <- matrix(0, q, q)
  l[lower.tri(l, diag = TRUE)] <- par
  diag(l) <- exp(diag(l))
  l
}

# nlminb of a function returning a value with attribute "gradient" (to be
# maximised), each point evaluated once.
maximise <- function(start, f, control,
                     accepted = "relative convergence|X-convergence|singular convergence") {
  last <- NULL
  at <- function(par) {
    if (is.null(last) || !identical(last$par, par)) last <<- list(par = par, value = f(par))
    last$value
  }
  objective <- function(par) {
    v <- at(par)
    if (is.finite(v)) -as.numeric(v) else Inf
  }
  gradient <- function(par) -attr(at(par), "gradient")
  res <- stats::nlminb(start, objective, gradient, control = control)
  if (res$convergence != 0 && !grepl(accepted, res$message)) {
    fitError("the mixed-model fit did not converge: ", res$message)
  }
  res
}

# maximise() in u, par = from + A u with A A' the inverse of `negHessian`
# (its eigenvalues floored: a weakly identified variance may leave it flat),
# so that the quasi-Newton steps start close to Newton's.
preconditionedSearch <- function(from, negHessian, f, control, ...) {
  e <- eigen(negHessian, symmetric = TRUE)
  a <- e$vectors %*% diag(1 / sqrt(pmax(e$values, 1e-6 * max(e$values))), length(from))
  opt <- maximise(numeric(length(from)), function(u) {
    v <- f(from + drop(a %*% u))
    structure(c(v), gradient = drop(crossprod(a, attr(v, "gradient"))))
  }, control, ...)
  opt$par <- from + drop(a %*% opt$par)
  opt
}

# preconditionedSearch() that gives up once `patience` evaluations in a row
# gain no more than `gain` on the best value so far: where the gradient is a
# little off the value's own (a censored term's rule changing order between
# points), nlminb can go on evaluating points where no step improves. Returns the best point seen,
# its value and gradient, the value at `from`, the evaluations and whether
# nlminb itself reported convergence.
patientSearch <- function(from, negHessian, f, control, patience = 10, gain = 1e-6) {
  best <- list(par = from, value = -Inf)
  startValue <- NULL
  idle <- 0
  count <- 0
  watched <- function(par) {
    v <- f(par)
    count <<- count + 1
    if (is.null(startValue)) startValue <<- c(v)
    idle <<- if (is.finite(v) && v > best$value + gain) 0 else idle + 1
    if (is.finite(v) && v > best$value) best <<- list(par = par, value = c(v), gradient = attr(v, "gradient"))
    if (idle >= patience) stop(structure(class = c("tarnwick_search_idle", "condition"),
                                         list(message = "no gain", call = NULL)))
    v
  }
  opt <- tryCatch(preconditionedSearch(from, negHessian, watched, control, accepted = "convergence"),
                  tarnwick_search_idle = function(e) NULL)
  list(par = best$par, value = best$value, gradient = best$gradient, start = startValue,
       evaluations = count, converged = !is.null(opt) && opt$convergence == 0)
}

# Symmetric numerical Hessian from forward (or central) differences of an
# analytic gradient.
gradientHessian <- function(par, gradient, step = 1e-5, central = FALSE) {
  h <- step * pmax(1, abs(par))
  g0 <- if (!central) gradient(par)
  cols <- lapply(seq_along(par), function(j) {
    up <- gradient(replace(par, j, par[j] + h[j]))
    if (central) (up - gradient(replace(par, j, par[j] - h[j]))) / (2 * h[j]) else (up - g0) / h[j]
  })
  hess <- do.call(cbind, cols)
  (hess + t(hess)) / 2
}

# `code` evaluated with each censored rule of the prepared rows held at the
# orders its search reaches at the likelihood's parameters `every`, so that
# the value and score are smooth in the parameters; the rules search again
# afterwards.
withRuleHeld <- function(prepared, every, code) {
  .Call(`_tarnwick_FreezeCensoredRule`, prepared, every)
  on.exit(.Call(`_tarnwick_ThawCensoredRule`, prepared))
  code
}

# Whether a symmetric matrix is negative definite.
negativeDefinite <- function(m) {
  ok <- tryCatch({
    chol(-m)
    TRUE
  }, error = function(e) FALSE)
  ok
}

# Persons whose profiled fit starts the search on a larger cohort.
startPersons <- 2000

# The persons of `sero` that keep rows (`kept`, by row), renumbered.
subsetSero <- function(sero, kept) {
  s <- sero
  s$measurements <- sero$measurements[kept, , drop = FALSE]
  left <- unique(sero$person[kept])
  s$person <- match(sero$person[kept], left)
  s$persons <- sero$persons[left, , drop = FALSE]
  s$ageInf <- sero$ageInf[left]
  s$calendarInf <- sero$calendarInf[left]
  s
}

likelihoodDefaults <- list(eval.max = 2000, iter.max = 1000, rel.tol = 1e-12, x.tol = 1e-10)

# Starting values: per-marker least squares of the markers `present`; each
# residual variance split evenly between the random intercept and the
# residual, small slopes.
likelihoodStart <- function(rows, present) {
  res <- numeric(length(rows$y))
  for (m in present) {
    at <- rows$cd4 == (m == "cd4") & !rows$censored
    cols <- which(colSums(abs(rows$x[at, , drop = FALSE])) > 0)
    res[at] <- stats::lm.fit(rows$x[at, cols, drop = FALSE], rows$y[at])$residuals
  }
  s2 <- vapply(present, function(m) stats::var(res[rows$cd4 == (m == "cd4")]), 0) / 2
  scales <- list(cd4 = c(1, 0.02), vl = c(1, 0.02, 0.1))
  g <- diag(unlist(Map(`*`, scales[present], s2), use.names = FALSE), length(unlist(scales[present])))
  list(reCov = g, residVar = s2)
}

# The fit on the rows: the profiled criterion where it applies, else ML from
# the profiled fit of the same persons without censored values and at the
# ends of their windows. Returns the estimates, their covariances and the
# log-likelihood (and, from the full likelihood's search, its gradient at the
# optimum). A model of one marker has that marker's random effects and
# residual variance alone.
likelihoodFit <- function(design, sero, fixedAtZero, levels, width, method, control,
                          windowPoints = 5L, hermitePoints = 6L) {
  design <- Filter(Negate(is.null), design)
  present <- names(design)
  two <- length(present) == 2
  keep <- lapply(design, function(d) setdiff(colnames(d$x), names(fixedAtZero)))
  for (m in present) {
    checkEstimable(design[[m]]$x[, keep[[m]], drop = FALSE], markerLabels[[m]], levels)
  }
  settings <- utils::modifyList(likelihoodDefaults, control)
  rows <- seroconverterRows(sero, keep, levels, width, windowPoints)
  reTerms <- colnames(rows$z)
  nr <- length(reTerms)
  nl <- nr * (nr + 1) / 2
  censored <- as.logical(rows$censored)
  exact <- !any(censored) && all(width == 0)
  # the start: the same persons without their censored values (a person
  # with no other value goes), infected in the middle of their windows
  point <- if (exact) rows else {
    kept <- if (is.null(sero$measurements$censored)) rep(TRUE, nrow(sero$measurements)) else
      !sero$measurements$censored %in% TRUE
    s <- subsetSero(sero, kept)
    s$measurements$time <- s$measurements$time + width[sero$person[kept]] / 2
    seroconverterRows(s, keep, levels, numeric(nrow(s$persons)), 1L)
  }
  if (!exact && method == "REML") {
    fitNote("censored viral loads or infection windows: the fit is by maximum likelihood")
    method <- "ML"
  }
  initial <- likelihoodStart(point, present)
  prepared <- .Call(`_tarnwick_PrepareSeroconverters`, point, 6L)
  reml <- method == "REML"
  profiled <- function(theta, gradient = TRUE) {
    .Call(`_tarnwick_ProfiledLogLik`, prepared, theta, reml, gradient)
  }
  # theta: the factor of G over the reference residual variance (the viral
  # loads', or the one marker's), with both markers the log residual ratio
  reference <- initial$residVar[[present[length(present)]]]
  theta0 <- c(factorParameters(initial$reCov / reference),
              if (two) log(initial$residVar[["cd4"]] / reference))
  # the profiled criterion as a value with its gradient (-Inf where it fails)
  criterion <- function(prepared) {
    function(theta) {
      v <- tryCatch(.Call(`_tarnwick_ProfiledLogLik`, prepared, theta, reml, TRUE),
                    error = function(e) NULL)
      if (is.null(v)) return(structure(-Inf, gradient = numeric(length(theta))))
      structure(v$logLik, gradient = v$gradient)
    }
  }
  persons <- length(point$personStart) - 1
  if (persons > 2 * startPersons) {
    # the search on evenly spread persons first, then on all, preconditioned
    # by the first search's Hessian scaled to all persons
    few <- unique(round(seq(1, persons, length.out = startPersons)))
    rowsOf <- unlist(Map(seq, point$unitStart[few] + 1, point$unitStart[few + 1]))
    spread <- list(y = point$y[rowsOf], x = point$x[rowsOf, , drop = FALSE],
                   z = point$z[rowsOf, , drop = FALSE], cd4 = point$cd4[rowsOf],
                   censored = point$censored[rowsOf],
                   unitStart = c(0L, cumsum(point$unitStart[few + 1] - point$unitStart[few])),
                   personStart = c(0L, seq_along(few)), unitLogWeight = numeric(length(few)))
    onFew <- criterion(.Call(`_tarnwick_PrepareSeroconverters`, spread, 6L))
    first <- maximise(theta0, onFew, settings)
    hess <- gradientHessian(first$par, function(theta) attr(onFew(theta), "gradient"))
    opt <- preconditionedSearch(first$par, -hess * persons / length(few), criterion(prepared),
                                settings)
    evaluations <- first$evaluations[["function"]] + opt$evaluations[["function"]]
  } else {
    opt <- maximise(theta0, criterion(prepared), settings)
    evaluations <- opt$evaluations[["function"]]
  }
  best <- profiled(opt$par, FALSE)
  l <- factorFromParameters(opt$par[seq_len(nl)], nr)
  logResid <- stats::setNames(log(best$sigma2) + if (two) c(opt$par[nl + 1], 0) else 0, present)
  # the factor scaled, not refactored: a variance near 0 leaves G singular to rounding
  phi <- c(best$beta, lowerParameters(sqrt(best$sigma2) * l), unname(logResid))
  p <- length(best$beta)
  # the likelihood's parameters: beta, the factor of G, log s2cd4, log s2vl;
  # a marker the model lacks has no rows, and its variance stays at 1 (phi
  # holds the others)
  free <- c(seq_len(p + nl), p + nl + match(present, c("cd4", "vl")))
  onFree <- function(prepared) {
    function(par) {
      every <- numeric(p + nl + 2)
      every[free] <- par
      v <- .Call(`_tarnwick_FullLogLik`, prepared, every, TRUE)
      structure(c(v), gradient = attr(v, "gradient")[free])
    }
  }
  full <- if (exact) prepared else .Call(`_tarnwick_PrepareSeroconverters`, rows, hermitePoints)
  fullLogLik <- onFree(full)
  bestLogLik <- best$logLik
  score <- NULL
  if (!exact) {
    # preconditioned by the Hessian of the start's own likelihood, so that the
    # quasi-Newton steps start close to Newton's; a search ends where no step
    # improves (the censored terms' rules change order between points, so the
    # gradient may be off the value's own by their tolerance), and starts
    # again from there (a fresh quasi-Newton matrix) while it gains
    pointLogLik <- onFree(prepared)
    hess <- gradientHessian(phi, function(par) attr(pointLogLik(par), "gradient"))
    for (attempt in 1:5) {
      s <- patientSearch(phi, -hess, fullLogLik, utils::modifyList(settings, list(rel.tol = 1e-9)))
      evaluations <- evaluations + s$evaluations
      phi <- s$par
      bestLogLik <- s$value
      score <- s$gradient
      if (s$converged || s$value - s$start < 1e-3) break
    }
  }
  # forward differences of the analytic gradient (the censored terms' rule
  # converges, so their score is that of the value), each censored rule held
  # at the orders its search reaches at the optimum: one that searched would
  # change order between the difference points, and the score would not be
  # smooth at their scale; where a variance near 0 leaves them not negative
  # definite, central differences at a larger step
  gradientAt <- function(par) attr(fullLogLik(par), "gradient")
  hessian <- function() {
    hess <- gradientHessian(phi, gradientAt)
    if (exact || negativeDefinite(hess)) return(hess)
    gradientHessian(phi, gradientAt, step = 1e-4, central = TRUE)
  }
  hess <- if (any(censored)) {
    every <- numeric(p + nl + 2)
    every[free] <- phi
    withRuleHeld(full, every, hessian())
  } else {
    hessian()
  }
  # by its Cholesky factor where negative definite: a variance at 0 leaves
  # its log-factor's row near 0, which solve() takes for singular (though the
  # other parameters' covariance is well determined)
  covariance <- tryCatch(if (negativeDefinite(hess)) chol2inv(chol(-hess)) else solve(-hess),
                         error = function(e) matrix(NA_real_, length(phi), length(phi)))
  # generalised least squares' covariance on point data, as nlme gives it
  vcovBeta <- if (exact) best$sigma2 * best$hInverse else covariance[seq_len(p), seq_len(p), drop = FALSE]
  varAt <- p + seq_len(nl + length(present))
  pairs <- which(lower.tri(diag(nr), TRUE), arr.ind = TRUE)
  varNames <- c(paste0("L", pairs[, 1], pairs[, 2]),
                paste0("logResidVar", c(cd4 = "Cd4", vl = "Vl")[present]))
  l <- factorFromParameters(phi[p + seq_len(nl)], nr)
  reCov <- tcrossprod(l)
  dimnames(reCov) <- list(reTerms, reTerms)
  fixedNames <- unlist(lapply(present, function(m) paste0(m, ":", keep[[m]])))
  dimnames(vcovBeta) <- list(fixedNames, fixedNames)
  est <- phi[seq_len(p)]
  se <- sqrt(diag(vcovBeta))
  coefTable <- function(terms, kept, at) {
    e <- rep(0, length(terms))
    s <- rep(NA_real_, length(terms))
    e[match(kept, terms)] <- est[at]
    s[match(kept, terms)] <- se[at]
    data.frame(term = terms, estimate = e, se = s, fixed = !terms %in% kept)
  }
  pc <- length(keep$cd4)
  at <- list(cd4 = seq_len(pc), vl = pc + seq_along(keep$vl))
  tables <- lapply(stats::setNames(nm = present),
                   function(m) coefTable(colnames(design[[m]]$x), keep[[m]], at[[m]]))
  variance <- list(estimate = stats::setNames(phi[varAt], varNames),
                   vcov = covariance[varAt, varAt, drop = FALSE])
  dimnames(variance$vcov) <- list(varNames, varNames)
  varPar <- if (exact) {
    profiledVariance(prepared, opt$par, reml, length(rows$y) - if (reml) p else 0, two)
  } else {
    intervalScale(phi[varAt], variance$vcov, identity, length(present))
  }
  list(coef = lapply(tables, function(t) stats::setNames(t$estimate, t$term)), table = tables,
       reCov = reCov, residVar = stats::setNames(exp(phi[p + nl + seq_along(present)]), present),
       logLik = bestLogLik, vcov = vcovBeta, variance = variance, varPar = varPar,
       method = method, evaluations = evaluations, score = score,
       hessian = if (!exact) hess)
}

# The covariance of the variance parameters of a profiled fit at its optimum
# `theta`, by the criterion itself (REML or ML, as nlme's intervals take it):
# the parameters are theta and s = log of the profiled variance, whose
# criterion l(theta, s) has d2l/ds2 = -df / 2 and d2l/ds dtheta = df / 2
# dlog(sigma2)/dtheta at the optimum, and whose profile over s has the
# Hessian that forward differences of the analytic gradient give. `ratio`:
# theta ends with the log CD4-to-VL residual ratio (a model of both markers).
profiledVariance <- function(prepared, theta, reml, df, ratio) {
  h <- 1e-5 * pmax(1, abs(theta))
  at <- function(t) .Call(`_tarnwick_ProfiledLogLik`, prepared, t, reml, TRUE)
  here <- at(theta)
  steps <- lapply(seq_along(theta), function(j) {
    up <- at(replace(theta, j, theta[j] + h[j]))
    list(hess = (up$gradient - here$gradient) / h[j],
         logSigma = (log(up$sigma2) - log(here$sigma2)) / h[j])
  })
  curvature <- do.call(cbind, lapply(steps, `[[`, "hess"))
  cross <- -df / 2 * vapply(steps, `[[`, 0, "logSigma")
  negHess <- rbind(cbind(-(curvature + t(curvature)) / 2 + tcrossprod(cross) / (df / 2), cross),
                   c(cross, df / 2))
  covariance <- tryCatch(solve(negHess), error = function(e) NULL)
  if (is.null(covariance)) covariance <- matrix(NA_real_, length(theta) + 1, length(theta) + 1)
  # (theta, s) -> the Cholesky factor of G with log diagonal, the log residual variances
  intervalScale(c(theta, log(here$sigma2)), covariance, function(v) {
    s <- v[length(v)]
    nl <- length(v) - 1 - ratio
    size <- (sqrt(8 * nl + 1) - 1) / 2
    l <- factorFromParameters(v[seq_len(nl)], size) * exp(s / 2)
    c(lowerParameters(l), if (ratio) v[nl + 1] + s, s)
  }, 1 + ratio)
}

# The variance parameters on the scale of confint() (log SDs, 2 atanh of the
# correlations, log residual SDs, CD4 then VL) and their covariance by the
# delta method, from parameters `par` with covariance `covariance` that
# `toFactor` maps to the Cholesky factor of G (log diagonal) and the
# `residuals` log residual variances (CD4 then VL).
intervalScale <- function(par, covariance, toFactor, residuals) {
  scaled <- function(v) {
    f <- toFactor(v)
    nl <- length(f) - residuals
    size <- (sqrt(8 * nl + 1) - 1) / 2
    g <- tcrossprod(factorFromParameters(f[seq_len(nl)], size))
    corr <- stats::cov2cor(g)
    c(log(diag(g)) / 2, 2 * atanh(corr[lower.tri(corr)]), f[nl + seq_len(residuals)] / 2)
  }
  h <- 1e-6 * pmax(1, abs(par))
  jac <- vapply(seq_along(par), function(j) {
    (scaled(replace(par, j, par[j] + h[j])) - scaled(replace(par, j, par[j] - h[j]))) / (2 * h[j])
  }, numeric(length(par)))
  list(estimate = scaled(par), vcov = jac %*% covariance %*% t(jac))
}
