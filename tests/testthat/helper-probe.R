# The design-matrix rebuilds are internal to the library: no routine exposes
# them. For tests, a separate shared object is compiled from the package's own
# sources with thin wrappers around them. It needs the source tree, so these
# tests run from a checkout (tests/testthat/../../src) and skip elsewhere.
probe_cache <- new.env()

design_probe <- function() {
  if (!is.null(probe_cache$fns)) return(probe_cache$fns)
  src <- Sys.getenv("TARNWICK_SRC", file.path("..", "..", "src"))
  if (!file.exists(file.path(src, "design", "design_matrices.cpp")))
    testthat::skip("package sources not found; design probe not built")
  src <- normalizePath(src)
  code <- paste0(
    "// [[Rcpp::depends(RcppArmadillo)]]\n",
    "#include <RcppArmadillo.h>\n",
    paste(sprintf('#include "%s/%s"\n', src, c("numerics/lspline.cpp", "design/model_constants.cpp", "design/dependency_errors.cpp",
      "design/r_records.cpp", "design/column_arithmetic.cpp", "design/design_matrices.cpp")), collapse = ""),
    "// [[Rcpp::export]]\n",
    "arma::mat probe_vl(const Rcpp::List& s, const Rcpp::DataFrame& d, const double& w)",
    " { return tarnwick::UpdateVLDesignMatrix(s, d, w); }\n",
    "// [[Rcpp::export]]\n",
    "arma::mat probe_cd4(const Rcpp::List& s, const Rcpp::DataFrame& d, const double& w)",
    " { return tarnwick::UpdateCD4DesignMatrix(s, d, w); }\n",
    "// [[Rcpp::export]]\n",
    "arma::mat probe_re(const Rcpp::List& s, const Rcpp::DataFrame& d, const double& w)",
    " { return tarnwick::UpdateRandEffDesignMatrix(s, d, w); }\n",
    "// [[Rcpp::export]]\n",
    "Rcpp::List probe_knots() { return Rcpp::List::create(tarnwick::ageKnots, ",
    "tarnwick::calendarKnots, tarnwick::logDTimeOffset); }\n")
  old <- Sys.getenv("PKG_CPPFLAGS", NA)
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", src))
  on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
  env <- new.env()
  Rcpp::sourceCpp(code = code, env = env, verbose = FALSE)
  probe_cache$fns <- list(vl = env$probe_vl, cd4 = env$probe_cd4, re = env$probe_re,
                          knots = env$probe_knots)
  probe_cache$fns
}

# Rebuild through the probe: kind is "vl", "cd4" or "re".
rebuild <- function(kind, spec, data, w) design_probe()[[kind]](spec, data, w)
