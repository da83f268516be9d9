# Printing and summary of a fitted model.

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
