# Draws into a PNG file and returns what the plot function returned. The
# files go to TARNWICK_PLOT_DIR when it is set, to be looked at.
png_of <- function(name, expr, width = 720, height = 480) {
  dir <- Sys.getenv("TARNWICK_PLOT_DIR", tempdir())
  file <- file.path(dir, paste0(name, ".png"))
  grDevices::png(file, width = width, height = height)
  device <- grDevices::dev.cur()
  value <- tryCatch(expr, finally = grDevices::dev.off(device))
  expect_gt(file.size(file), 1000)
  value
}

# The normalised density of a person's posterior from VPostW on a fine grid
# over [a, b], which must hold all the mass: the reference for the plots and
# the draws. cdf and quantile interpolate the cumulative trapezoidal integral.
grid_posterior <- function(p, a, b, n = 20001L) {
  w <- seq(a, b, length.out = n)
  v <- call_weight(VPostW, w, p)
  cum <- c(0, cumsum(diff(w) * (v[-1] + v[-n]) / 2))
  total <- cum[n]
  list(w = w, density = v / total, total = total,
       cdf = stats::approxfun(w, cum / total, yleft = 0, yright = 1, ties = "ordered"),
       quantile = stats::approxfun(cum / total, w, ties = "ordered"))
}
