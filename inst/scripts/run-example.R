# The bundled person: normalising constant and posterior mean of the time shift.
library(tarnwick)
data("examplePerson", package = "tarnwick")
p <- examplePerson
inputs <- p[c("y", "priorDesign", "priorOffset", "priorCoef", "priorShape", "beta", "reCov",
              "cd4Spec", "cd4Data", "vlSpec", "vlData", "reSpec", "reData", "residCov")]
lower <- p$interval[["lower"]]
upper <- p$interval[["upper"]]

cat(sprintf("Bundled person: %d viral-load and %d CD4 measurements\n",
            nrow(p$vlData), nrow(p$cd4Data)))
cat(sprintf("Time shift w integrated over [%g, %g] years\n\n", lower, upper))

norm <- do.call(IntegratePostW, c(list(lower, upper), inputs))
num <- do.call(IntegrateMeanPostW, c(list(lower, upper), inputs))
show <- function(label, r) {
  cat(sprintf("%-26s %12.6g   error estimate %10.3g   error code %d\n", label, r$value,
              r$errorEstimate, r$errorCode))
}
show("normalising constant", norm)
show("integral of w x weight", num)
cat(sprintf("\nposterior mean of w        %12.4f years (simulated with w = %g)\n",
            num$value / norm$value, p$trueShift))

ws <- c(0, 1, 2, 4, 8, 12)
weights <- do.call(VPostW, c(list(ws), inputs))
cat("\nweight at w =", paste(ws, collapse = ", "), "\n")
print(signif(weights, 4))
