# The designs of a fit at shift 0: both markers' fixed effects, built term by
# term as the simulations build them at any shift, the spline pieces too thin
# to estimate, and the persons with one marker.

# Fixed-effects design of one marker at shift w, built term by term from the
# term names (not from the column positions, which the library reads); ageDx,
# calendarDx, w and each dummy one value, or one per row.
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
  column <- function(term) {
    parts <- strsplit(term, ":", fixed = TRUE)[[1]]
    Reduce(`*`, lapply(parts, function(p) as.numeric(base[[p]])))
  }
  matrix(vapply(terms, column, numeric(n)), n, length(terms), dimnames = list(NULL, terms))
}

# Both markers' fixed-effects designs at shift 0, and the random-effects columns.
seroDesign <- function(sero, levels, layout) {
  meas <- sero$measurements
  dummyNames <- unlist(dummyTerms(levels), use.names = FALSE)
  dummies <- vapply(dummyNames, function(term) {
    v <- covariateNames[startsWith(term, covariateNames)][1]
    as.numeric(paste0(v, as.character(sero$persons[[v]])) == term)
  }, numeric(nrow(sero$persons)))
  dummies <- matrix(dummies, nrow(sero$persons), length(dummyNames),
                    dimnames = list(NULL, dummyNames))
  build <- function(marker, terms) {
    rows <- which(meas$marker == marker)
    x <- matrix(0, length(rows), length(terms), dimnames = list(NULL, terms))
    for (at in split(seq_along(rows), sero$person[rows])) {
      i <- sero$person[rows[at[1]]]
      x[at, ] <- termDesign(terms, meas$time[rows[at]], sero$ageInf[i], sero$calendarInf[i],
                            stats::setNames(dummies[i, ], dummyNames), 0)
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
    pieceTerms <- pieceTerms[pieceTerms %in% union(colnames(design$cd4$x), colnames(design$vl$x))]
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

reportOneMarker <- function(sero) {
  n <- oneMarkerCounts(sero)
  if (sum(n)) {
    fitNote(sum(n), " person(s) have measurements of one marker only (", n[["VL"]], " VL only, ",
            n[["CD4"]], " CD4 only): they inform that marker's terms and random effects")
  }
}

# Collinear columns of one marker's design, by pivoted QR.
checkEstimable <- function(x, marker) {
  decomposition <- qr(x)
  if (decomposition$rank < ncol(x)) {
    aliased <- colnames(x)[decomposition$pivot[(decomposition$rank + 1):ncol(x)]]
    inputError("the ", marker, " terms ", quoteAll(aliased),
               " are collinear with the other terms: the fixed effects cannot all be estimated")
  }
}
