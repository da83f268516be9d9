test_that("citation() gives one manual entry from the installed description, silently", {
  expect_silent(entry <- citation("tarnwick"))
  d <- utils::packageDescription("tarnwick")
  expect_length(entry, 1)
  expect_identical(entry$bibtype, "Manual")
  expect_identical(entry$title, paste0("{tarnwick}: ", d$Title))
  expect_identical(entry$note, paste("R package version", d$Version))
  expect_identical(format(entry$author), "tarnwick developers")
  expect_match(format(entry, style = "citation"), "To cite tarnwick in publications use:",
               fixed = TRUE, all = FALSE)
})

test_that("the citation's year is the release's, else the build's, else this year's", {
  file <- system.file("CITATION", package = "tarnwick")
  base <- list(Package = "tarnwick", Title = "T", Version = "1.0")
  cases <- list(
    list(meta = list(`Date/Publication` = "2031-05-02 10:00:00 UTC", Date = "2030-01-01"),
         year = "2031"),
    list(meta = list(Date = "2030-01-01", Built = "R 4.2.2; ; 2029-12-25 09:34:40 UTC; unix"),
         year = "2030"),
    list(meta = list(Built = "R 4.2.2; x86_64-pc-linux-gnu; 2029-12-25 09:34:40 UTC; unix"),
         year = "2029"),
    list(meta = list(), year = format(Sys.Date(), "%Y"))
  )
  for (case in cases) {
    entry <- utils::readCitationFile(file, meta = c(base, case$meta))
    expect_identical(!!entry$year, !!case$year)
  }
})
