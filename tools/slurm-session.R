# The session a Slurm script runs in: tarnwick and future.batchtools loaded
# from LIB, that library passed on to the jobs, batchtools registries under
# SCRATCH; then SCRIPT, with `scratch` defined. Run by tools/slurm-test.sh:
#
#   Rscript tools/slurm-session.R SCRIPT LIB SCRATCH
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[2], .libPaths()))
scratch <- args[3]
suppressPackageStartupMessages({
  library(tarnwick)
  library(future.batchtools)
})
# the jobs inherit this session's environment: its libraries reach them
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"))
options(future.cache.path = file.path(scratch, "registries"))
source(args[1])
