# Rebuilds checked entry by entry against matrices computed in R (helper-oracle.R),
# through the library's internal rebuild routine.

rebuild <- tarnwick:::rebuildDesign

# The fixed-effects pairs of the scattered person (helper-fixtures.R).
scattered_vl <- function() {
  p <- scattered_person()
  list(spec = p$vlSpec, data = p$vlData)
}

scattered_cd4 <- function() {
  p <- scattered_person()
  list(spec = p$cd4Spec, data = p$cd4Data)
}

scattered_re <- function() {
  dm <- cbind(c(0, 0, 1, 1, 1), 555, c(1, 1, 0, 0, 0), 555, 555, 7)
  list(spec = list(colsDTimeConsr = 4, dm = dm, colsDTimeConsc = 2L, colsLogDTimeConsr = 5),
       data = data.frame(Consr = c(1, 1, 0, 0, 0), DTime = c(0.2, 1, 0.1, 0.6, 2),
                         Consc = c(0, 0, 1, 1, 1)))
}

# A data frame whose columns differ in length: a classed list is used as it is.
ragged <- function(data, ...) {
  cols <- utils::modifyList(as.list(data), list(...))
  structure(cols, class = "data.frame", row.names = seq_along(cols$DTime))
}

fixtures <- list(vl = scattered_vl, cd4 = scattered_cd4, re = scattered_re)

test_that("each rebuild equals the independently computed matrix, entry by entry", {
  for (kind in names(fixtures)) for (w in c(0, 0.75, -0.05, 6.5)) {
    f <- fixtures[[kind]]()
    expect_identical(rebuild(kind, f$spec, f$data, w), oracle_design(kind, f$spec, f$data, w),
                     info = sprintf("%s at w = %g", kind, w))
  }
})

test_that("hand-checked entries: signs of w, spline columns and products", {
  f <- scattered_vl()
  x <- rebuild("vl", f$spec, f$data, 1)
  expect_identical(x[, 7], f$data$DTime + 1)                              # DTime + w
  expect_identical(x[3, c(3, 12, 25, 40)], c(25, 10, 4, 0))               # age 40 - 1
  expect_identical(x[4, c(18, 2, 33)], c(16, 2, 0))                       # calendar 19 - 1
  expect_identical(x[, 31], log(f$data$DTime + 1 + 0.013))
  gender <- f$spec$dm[, 5]
  expect_identical(x[, 14], gender * x[, 7])                              # gender x DTime
  expect_identical(x[, 29], x[, 9] * x[, 31])                             # region x log DTime
  expect_identical(x[, 5], x[, 22] * x[, 31])                             # gender rewritten later
  expect_identical(x[, 36], x[, 40] * x[, 31])                            # later write wins
  untouched <- setdiff(1:40, c(7, 3, 12, 25, 40, 31, 18, 2, 33, 14, 27, 1, 36, 11, 20, 16,
                               38, 29, 5, 6, 13, 24))
  expect_identical(x[, untouched], f$spec$dm[, untouched])
  r <- scattered_re()
  z <- rebuild("re", r$spec, r$data, 0.5)
  expect_identical(z[, 2], (r$data$DTime + 0.5) * r$data$Consc)
  expect_identical(z[, 4], (r$data$DTime + 0.5) * r$data$Consr)
  expect_identical(z[, c(1, 3, 6)], r$spec$dm[, c(1, 3, 6)])
})

test_that("the library holds the constant knots and offset", {
  expect_identical(tarnwick:::modelConstants(),
                   list(ageKnots = c(25, 35, 45), calendarKnots = c(16, 22), logDTimeOffset = 0.013))
})

test_that("a rebuild of an unknown kind is refused", {
  f <- scattered_vl()
  expect_cpp_error(rebuild("VL", f$spec, f$data, 0), "kind must be \"cd4\", \"vl\" or \"re\"",
                   "std::invalid_argument")
})

test_that("a zero-row template comes back as read without looking further", {
  for (kind in names(fixtures))
    expect_identical(rebuild(kind, list(dm = matrix(0, 0, 6)), data.frame(), 1), matrix(0, 0, 6))
})

test_that("log time passes -Inf and NaN through", {
  f <- scattered_vl()
  f$data$DTime <- c(-0.013, -1, 0.5, 1)
  x <- rebuild("vl", f$spec, f$data, 0)
  expect_identical(x[1:2, 31], c(-Inf, NaN))
  expect_true(is.nan(x[1, 29]))                     # region 0 times -Inf
  r <- scattered_re()
  r$data$DTime[1] <- -0.013
  expect_identical(rebuild("re", r$spec, r$data, 0)[1, 5], -Inf)
})

test_that("integer and double positions agree and fractions truncate toward zero", {
  f <- scattered_vl()
  as_int <- f
  as_int$spec[-1] <- lapply(f$spec[-1], as.integer)
  fraction <- f
  fraction$spec[-1] <- lapply(f$spec[-1], function(p) p + 0.9)
  want <- rebuild("vl", f$spec, f$data, 0.3)
  expect_identical(rebuild("vl", as_int$spec, f$data, 0.3), want)
  expect_identical(rebuild("vl", fraction$spec, f$data, 0.3), want)
  r <- scattered_re()
  r$spec$colsDTimeConsc <- TRUE                     # TRUE names column 1
  expect_identical(rebuild("re", r$spec, r$data, 0.3)[, 1], (r$data$DTime + 0.3) * r$data$Consc)
})

test_that("missing names are reported in each rebuild's lookup order", {
  cases <- list(
    list(kind = "vl", drop = c("colsAge", "colsCalendar", "colsTrans"), missing = "colsTrans"),
    list(kind = "vl", drop = c("colsLogDTimeAge", "colsLogDTime"), missing = "colsLogDTime"),
    list(kind = "vl", drop = "colsAge", missing = "colsAge"),
    list(kind = "cd4", drop = c("colsGender", "colsDTimeGender"), missing = "colsDTimeGender"),
    list(kind = "cd4", drop = c("colsTrans", "colsCalendar"), missing = "colsCalendar"),
    list(kind = "re", drop = c("colsLogDTimeConsr", "colsDTimeConsr"), missing = "colsDTimeConsr")
  )
  for (case in cases) {
    f <- fixtures[[case$kind]]()
    f$spec[case$drop] <- NULL
    expect_cpp_error(rebuild(case$kind, f$spec, f$data, 0),
                     sprintf("Index out of bounds: [index='%s'].", case$missing),
                     "Rcpp::index_out_of_bounds", info = paste(case$kind, case$missing))
  }
  data_cases <- list(list(kind = "vl", drop = c("Calendar", "Age"), missing = "Age"),
                     list(kind = "cd4", drop = "DTime", missing = "DTime"),
                     list(kind = "re", drop = c("DTime", "Consr"), missing = "Consr"))
  for (case in data_cases) {
    f <- fixtures[[case$kind]]()
    f$data[case$drop] <- NULL
    expect_cpp_error(rebuild(case$kind, f$spec, f$data, 0),
                     sprintf("Index out of bounds: [index='%s'].", case$missing),
                     "Rcpp::index_out_of_bounds", info = paste(case$kind, case$missing))
  }
})

test_that("elements are found by name, names match exactly and the first match wins", {
  f <- scattered_cd4()
  want <- rebuild("cd4", f$spec, f$data, 0.2)
  g <- f
  g$spec <- c(rev(g$spec), list(colsDTime = 30))    # any order; a later duplicate is ignored
  expect_identical(rebuild("cd4", g$spec, f$data, 0.2), want)
  d <- f
  d$data <- f$data[c("Calendar", "DTime", "Age")]
  expect_identical(rebuild("cd4", f$spec, d$data, 0.2), want)
  h <- f
  names(h$spec)[names(h$spec) == "colsAge"] <- "colsage"
  expect_cpp_error(rebuild("cd4", h$spec, f$data, 0.2), "Index out of bounds: [index='colsAge'].",
                   "Rcpp::index_out_of_bounds")
  extra <- f
  extra$spec$colsLogDTime <- 99                      # a viral-load element is ignored
  expect_identical(rebuild("cd4", extra$spec, f$data, 0.2), want)
})

test_that("malformed pairs fail with the records' texts", {
  f <- scattered_vl()
  r <- scattered_re()
  big <- 2^32
  cases <- list(
    list(kind = "vl", set = function(f) { f$spec <- unname(f$spec); f },
         msg = "Object was created without names.", cls = "Rcpp::index_out_of_bounds"),
    list(kind = "vl", set = function(f) { f$spec$dm <- as.data.frame(f$spec$dm); f },
         msg = "Not a matrix.", cls = "Rcpp::not_a_matrix"),
    list(kind = "vl", set = function(f) { f$spec$dm <- c(f$spec$dm); f },
         msg = "Not a matrix.", cls = "Rcpp::not_a_matrix"),
    list(kind = "vl", set = function(f) { f$spec$colsAge <- c("3", "4", "5", "6"); f },
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(kind = "vl", set = function(f) { f$data$Age <- as.character(f$data$Age); f },
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(kind = "vl", set = function(f) { f$spec$colsDTime <- c(7, 8); f },
         msg = "Mat::elem(): incompatible matrix dimensions: 4x2 and 4x1", cls = "std::logic_error"),
    list(kind = "vl", set = function(f) { f$spec$colsAge <- c(3, 12, 25); f },
         msg = "Mat::elem(): incompatible matrix dimensions: 4x3 and 4x4", cls = "std::logic_error"),
    list(kind = "cd4", set = function(f) { f$spec$colsCalendar <- c(18, 2, 33, 34); f },
         msg = "Mat::elem(): incompatible matrix dimensions: 4x4 and 4x3", cls = "std::logic_error"),
    list(kind = "vl", set = function(f) { f$data <- rbind(f$data, f$data[1, ]); f },
         msg = "Mat::elem(): incompatible matrix dimensions: 4x1 and 5x1", cls = "std::logic_error"),
    list(kind = "vl", set = function(f) { f$spec$colsDTimeRegion <- 27; f },
         msg = "Mat::elem(): incompatible matrix dimensions: 4x1 and 4x2", cls = "std::logic_error"),
    list(kind = "vl", set = function(f) { f$spec$colsRegion <- c(9, 41); f },
         msg = "Mat::elem(): index out of bounds", cls = "std::out_of_range"),
    list(kind = "re", set = function(f) { f$data <- ragged(f$data, Consc = f$data$Consc[-1]); f },
         msg = "element-wise multiplication: incompatible matrix dimensions: 5x1 and 4x1",
         cls = "std::logic_error"),
    list(kind = "re", set = function(f) { f$data <- ragged(f$data, Consr = c(f$data$Consr, 1)); f },
         msg = "element-wise multiplication: incompatible matrix dimensions: 5x1 and 6x1",
         cls = "std::logic_error"),
    list(kind = "re", set = function(f) { f$data <- f$data[-1, ]; f },
         msg = "Mat::elem(): incompatible matrix dimensions: 5x1 and 4x1", cls = "std::logic_error")
  )
  # Positions that name no column: below 1, NA, NaN, beyond the template, 2^32 and
  # above (which would wrap onto a valid column if converted blindly).
  for (bad in list(0, -1, NA, NaN, NA_integer_, 41, big, big + 1, big + 7.5, 1e300, -Inf, Inf))
    cases[[length(cases) + 1]] <- list(
      kind = "vl", set = local({ b <- bad; function(f) { f$spec$colsLogDTime <- b; f } }),
      msg = "Mat::elem(): index out of bounds", cls = "std::out_of_range")
  for (case in cases) {
    g <- case$set(fixtures[[case$kind]]())
    expect_cpp_error(rebuild(case$kind, g$spec, g$data, 0.1), case$msg, case$cls,
                     info = paste(case$kind, case$msg))
  }
  # A position between 1 and 2^32 truncates toward zero.
  g <- scattered_re()
  g$spec$colsDTimeConsc <- 2.999
  expect_identical(rebuild("re", g$spec, g$data, 0), rebuild("re", r$spec, r$data, 0))
})

test_that("the prepared design names the record element at fault", {
  prepared <- function(p) {
    do.call(.Call, c(list(tarnwick:::`_tarnwick_LogPostW`, 1), unname(p[model_inputs]),
                     list(logical())))
  }
  p <- scattered_person()                # templates of 4 rows and 40 columns
  cases <- list(
    list(function(q) { q$cd4Spec$colsDTime <- 99; q },
         "cd4Spec$colsDTime is 99, but the CD4 template has 40 columns"),
    list(function(q) { q$vlSpec$colsRegion <- c(9, 41); q },
         "vlSpec$colsRegion[2] is 41, but the viral-load template has 40 columns"),
    list(function(q) { q$vlSpec$colsLogDTime <- NA; q },
         "vlSpec$colsLogDTime is no column position of the viral-load template (1 to 40)"),
    list(function(q) { q$reSpec$colsDTimeConsr <- 2^32; q },
         "reSpec$colsDTimeConsr is no column position of the random-effects template (1 to 6)"),
    list(function(q) { q$vlSpec$colsAge <- c(3, 12, 25); q },
         "vlSpec$colsAge has 3 positions; the write needs 4"),
    list(function(q) { q$cd4Spec$colsDTime <- c(7, 8); q },
         "cd4Spec$colsDTime has 2 positions; the write needs 1"),
    list(function(q) { q$vlSpec$colsDTimeRegion <- 27; q },
         "vlSpec$colsDTimeRegion has 1 position; the write needs 2"),
    list(function(q) { q$vlData <- ragged(q$vlData, Age = 30); q },
         "vlData$Age has 1 value, but the viral-load template has 4 rows"),
    list(function(q) { q$reData <- ragged(q$reData, Consr = c(q$reData$Consr, 1)); q },
         "reData$Consr has 9 values, but the random-effects template has 8 rows"),
    list(function(q) { q$cd4Data$Calendar[2] <- Inf; q }, "cd4Data$Calendar has a non-finite value"),
    list(function(q) { q$vlSpec$dm[2, 30] <- NaN; q },
         "vlSpec$dm has a non-finite value in column 30, which enters the design"))
  for (case in cases) {
    expect_cpp_error(prepared(case[[1]](p)), case[[2]], "std::invalid_argument")
  }
})

test_that("the size of a write is tested before its positions", {
  f <- scattered_vl()
  f$spec$colsDTime <- c(0, 50)
  expect_cpp_error(rebuild("vl", f$spec, f$data, 0),
                   "Mat::elem(): incompatible matrix dimensions: 4x2 and 4x1", "std::logic_error")
  r <- scattered_re()
  r$spec$colsDTimeConsc <- -3
  r$data <- ragged(r$data, Consc = 1)
  expect_cpp_error(rebuild("re", r$spec, r$data, 0),
                   "element-wise multiplication: incompatible matrix dimensions: 5x1 and 1x1",
                   "std::logic_error")
})

test_that("the pair is unchanged and repeated calls agree", {
  for (kind in names(fixtures)) {
    f <- fixtures[[kind]]()
    before <- deep_copy(f)
    first <- rebuild(kind, f$spec, f$data, 1.25)
    expect_identical(rebuild(kind, f$spec, f$data, 1.25), first)
    try(rebuild(kind, f$spec, data.frame(DTime = 1), 1.25), silent = TRUE)
    expect_unchanged(f, before)
  }
})
