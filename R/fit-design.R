# The designs of a fit at shift 0: both markers' fixed effects, built term by
# term as the simulations build them at any shift, the spline pieces too thin
# to estimate, and the persons with one marker.

# Fixed-effects design of one marker at shift w, built term by term from the
# term names (not from the column positions, which the library reads). The
# values at diagnosis, the dummies and w are one per person, or one per row.
termDesign <- function(terms, time, ageDx, calendarDx, dummies, w) {
  k <- modelConstants()
  n <- length(time)
  since <- time + w
  base <- c(list(`(Intercept)` = rep(1, n), DTime = since,
                 LogDTime = log(since + k$logDTimeOffset)),
            stats::setNames(asplit(Lspline(rep_len(ageDx - w, n), k$ageKnots), 2),
                            paste0("Age", seq_len(length(k$ageKnots) + 1L))),
            stats::setNames(asplit(Lspline(rep_len(calendarDx - w, n), k$calendarKnots), 2),
                            paste0("Calendar", seq_len(length(k$calendarKnots) + 1L))),
            lapply(dummies, rep_len, n))
  # an interaction is a time term, ":" and a main term (a level may hold ":")
  column <- function(term) {
    prefix <- regmatches(term, regexpr("^(Log)?DTime:", term))
    if (length(prefix) == 0) return(as.numeric(base[[term]]))
    base[[sub(":", "", prefix)]] * as.numeric(base[[substring(term, nchar(prefix) + 1)]])
  }
  matrix(vapply(terms, column, numeric(n)), n, length(terms), dimnames = list(NULL, terms))
}

# The fixed-effects designs of the model's markers at shift 0 (NULL for a
# marker it lacks).
seroDesign <- function(sero, levels, layout) {
  meas <- sero$measurements
  dummies <- dummyMatrix(sero$persons, levels)
  build <- function(marker, terms) {
    if (length(terms) == 0) return(NULL)
    rows <- which(meas$marker == marker)
    x <- matrix(0, length(rows), length(terms), dimnames = list(NULL, terms))
    for (at in split(seq_along(rows), sero$person[rows])) {
      i <- sero$person[rows[at[1]]]
      x[at, ] <- termDesign(terms, meas$time[rows[at]], sero$ageInf[i], sero$calendarInf[i],
                            dummies[i, ], 0)
    }
    list(rows = rows, x = x)
  }
  list(cd4 = build("CD4", layout$cd4$terms), vl = build("VL", layout$vl$terms))
}

# Spline pieces with too few persons inside the range of their values, with
# their interactions: fixed at 0, each with its reason.
unestimablePieces <- function(design, sero, minPersons) {
  pieces <- c(paste0("Age", 1:4), paste0("Calendar", 1:3))
  values <- matrix(NA_real_, nrow(sero$persons), length(pieces))
  for (d in design) values[sero$person[d$rows], ] <- d$x[, pieces, drop = FALSE]
  reasons <- character()
  for (j in seq_along(pieces)) {
    v <- values[, j]
    eps <- 1e-8 * max(1, abs(v))
    inside <- sum(v > min(v) + eps & v < max(v) - eps)
    if (inside >= minPersons) next
    pieceTerms <- c(pieces[j], paste0(c("DTime:", "LogDTime:"), pieces[j]))
    pieceTerms <- pieceTerms[pieceTerms %in% unlist(lapply(design, function(d) colnames(d$x)))]
    why <- sprintf("%d person(s) inside the spline piece %s, fewer than %s", inside, pieces[j],
                   format(minPersons))
    fitNote(why, ": its terms ", quoteAll(pieceTerms), " are fixed at 0")
    reasons[pieceTerms] <- why
  }
  reasons
}

oneMarkerCounts <- function(sero) {
  has <- table(factor(sero$person, seq_len(nrow(sero$persons))),
               factor(sero$measurements$marker, markers)) > 0
  c(VL = sum(has[, "VL"] & !has[, "CD4"]), CD4 = sum(has[, "CD4"] & !has[, "VL"]))
}

reportOneMarker <- function(sero, markers) {
  if (length(markers) < 2) return(invisible())
  n <- oneMarkerCounts(sero)
  if (sum(n)) {
    fitNote(sum(n), " person(s) have measurements of one marker only (", n[["VL"]], " VL only, ",
            n[["CD4"]], " CD4 only): they inform that marker's terms and random effects")
  }
}

# Collinear columns of one marker's design, by pivoted QR; the covariates
# whose dummies are among them are named, with what to change.
checkEstimable <- function(x, marker, levels) {
  decomposition <- qr(x)
  if (decomposition$rank < ncol(x)) {
    aliased <- colnames(x)[decomposition$pivot[(decomposition$rank + 1):ncol(x)]]
    main <- sub("^(Log)?DTime:", "", aliased)
    owners <- names(Filter(function(d) any(main %in% d), dummyTerms(levels)))
    inputError("the ", marker, " terms ", quoteAll(aliased),
               " are collinear with the other terms: the fixed effects cannot all be estimated",
               if (length(owners)) paste0(
                 "; the covariate(s) ", quoteAll(owners), " cannot be estimated from these ",
                 "data: leave them out of `covariates` or merge their levels"))
  }
}
