# How many times IntegratePostW and IntegrateMeanPostW evaluate their integrand.
# The library does not report it, so its integrator (adaptive 15-point
# Gauss-Kronrod in the manner of QUADPACK's QAG, 100 subintervals, both
# tolerances 0.0001220703) is replayed here on the library's own weights from
# VPostW; the replay's value and error estimate are compared with the
# library's result, which confirms the count.

gk15 <- list(
  x = c(0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
        0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
        0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
        0.207784955007898467600689403773245),
  wk = c(0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
         0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
         0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
         0.204432940075298892414161999234649, 0.209482141084727828012999174891714),
  wg = c(0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
         0.381830050505118944950369775488975, 0.417959183673469387755102040816327)
)

# One 15-point rule on [a, b]: estimate, error estimate, integral of |f| and
# of |f - mean|, each over the interval.
gk15_rule <- function(f, a, b) {
  h <- (b - a) / 2
  centre <- (a + b) / 2
  fx <- f(c(centre, centre - h * gk15$x, centre + h * gk15$x))
  fc <- fx[1]
  f1 <- fx[2:8]
  f2 <- fx[9:15]
  kronrod <- gk15$wk[8] * fc + sum((f1 + f2) * gk15$wk[1:7])
  gauss <- gk15$wg[4] * fc + sum(gk15$wg[1:3] * (f1 + f2)[c(2, 4, 6)])
  mean <- kronrod / 2
  absI <- (gk15$wk[8] * abs(fc) + sum(gk15$wk[1:7] * (abs(f1) + abs(f2)))) * abs(h)
  absD <- (gk15$wk[8] * abs(fc - mean) +
             sum(gk15$wk[1:7] * (abs(f1 - mean) + abs(f2 - mean)))) * abs(h)
  err <- abs((kronrod - gauss) * h)
  if (absD != 0 && err != 0) err <- absD * min(1, (200 * err / absD)^1.5)
  eps <- .Machine$double.eps
  if (absI > .Machine$double.xmin / (50 * eps)) err <- max(50 * eps * absI, err)
  list(value = kronrod * h, error = err, absI = absI, absD = absD)
}

# The adaptive loop for finite limits; `f` takes a vector of points.
replay_integrator <- function(f, lower, upper, limit = 100, tol = 0.0001220703) {
  eps <- .Machine$double.eps
  r <- gk15_rule(f, lower, upper)
  bound <- max(tol, tol * abs(r$value))
  code <- if (r$error <= 50 * eps * r$absI && r$error > bound) 2L else 0L
  if (code != 0 || (r$error <= bound && r$error != r$absD) || r$error == 0)
    return(list(value = r$value, errorEstimate = r$error, errorCode = code, evaluations = 15))
  lo <- lower; hi <- upper; area <- r$value; err <- r$error
  total <- r$value; errorSum <- r$error
  roundOff1 <- 0; roundOff2 <- 0; bisections <- 0
  for (n in 2:limit) {
    k <- which.max(err)
    mid <- (lo[k] + hi[k]) / 2
    left <- gk15_rule(f, lo[k], mid)
    right <- gk15_rule(f, mid, hi[k])
    bisections <- bisections + 1
    area12 <- left$value + right$value
    error12 <- left$error + right$error
    errorSum <- errorSum + error12 - err[k]
    total <- total + area12 - area[k]
    if (left$absD != left$error && right$absD != right$error) {
      if (abs(area[k] - area12) <= 1e-5 * abs(area12) && error12 >= 0.99 * err[k])
        roundOff1 <- roundOff1 + 1
      if (n > 10 && error12 > err[k]) roundOff2 <- roundOff2 + 1
    }
    bound <- max(tol, tol * abs(total))
    if (errorSum > bound) {
      if (n == limit) code <- 1L
      else if (roundOff1 >= 6 || roundOff2 >= 20) code <- 2L
      else if (max(abs(lo[k]), abs(hi[k])) <=
               (1 + 100 * eps) * (abs(mid) + 1000 * .Machine$double.xmin)) code <- 3L
    }
    lo <- c(lo[-k], lo[k], mid); hi <- c(hi[-k], mid, hi[k])
    area <- c(area[-k], left$value, right$value)
    err <- c(err[-k], left$error, right$error)
    if (code != 0 || errorSum <= bound) break
  }
  list(value = sum(area), errorEstimate = errorSum, errorCode = code,
       evaluations = 15 + 30 * bisections)
}

# Evaluation count of the library's integral of the weight (or w times it),
# with the replay checked against the library's own result.
library_evaluations <- function(lower, upper, p, mean = FALSE) {
  inputs <- unname(p[model_inputs])
  f <- function(ws) {
    v <- do.call(VPostW, c(list(ws), inputs))
    if (mean) ws * v else v
  }
  replay <- replay_integrator(f, lower, upper)
  lib <- do.call(if (mean) IntegrateMeanPostW else IntegratePostW,
                 c(list(lower, upper), inputs))
  agrees <- lib$errorCode == replay$errorCode &&
    abs(lib$value - replay$value) <= 1e-10 * abs(lib$value) &&
    abs(lib$errorEstimate - replay$errorEstimate) <= 1e-6 * abs(lib$errorEstimate)
  list(evaluations = replay$evaluations, confirmed = agrees, result = lib)
}
