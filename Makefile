# make setup      Debian packages, and the CRAN packages missing from .lib
# make install    build and install the package into .lib (skipped when nothing changed)
# make unit       install, then run the R test suite against the installed build, without
#                 its slow tier (fits of hundreds of persons, runs on several processes)
# make run        install, run the bundled extract, the bundled example and the cohort example
# make test       install, the warnings gate, the R files' calls and names
#                 (tools/call-graph.R), the tests with their slow tier, the Slurm test, a fuzz
#                 run, memory checks on a subset, then R CMD build and R CMD check (with the
#                 vignettes) and the README check (README_CHECK=0 skips it)
# make test-slurm install, cohort runs as jobs of a one-node Slurm cluster started for
#                 the test (as root: installs Debian's packages; skipped where it cannot)
# make vignettes  install, build the vignettes into doc/
# make readme     install, run the README's R code and compare its #> lines
# make bench      install, run the benchmarks (bench/million.R: MILLION_PERSONS persons,
#                 default 10^6, on MILLION_CORES background sessions, default all cores)
# make calibrate  install, check credible-interval coverage on a simulated cohort
# make calibrate-censored  install, the same with viral loads below 50 copies/mL, estimated
#                 as censored and with the limit substituted
# make fit-censored  install, what leaving censored viral loads out of an nlme fit costs
# make group-coverage  install, group figures of 2,000 simulated migrants beside the truth,
#                 and the coverage of their intervals over 200 cohorts of 300
# make validate   install, cross-validate fitted models on simulated seroconverters
# make validate-real  install, cross-validate a CD4-only model on the MACS counts of catdata
# make bench-fit  install, time fitModel() beside nlme on 2000 seroconverters, with
#                 censored values and windows, and on 20000
# make fuzz       install, the full bad-input campaign
# make check-memory  install, the full memory checks (a fuzz seed from the clock unless
#                 FUZZ_SEED is set; make test's seed is fixed)
# make document   regenerate man/ and NAMESPACE with roxygen2
# make figures    install, write the README's pictures to man/figures
# make data       rebuild data/examplePerson.rda and data/exampleExtract.rda (data-raw/)
# make agreement  install, check the engine's error estimates on 1,000 simulated persons
# make clean      remove build output and the installed package (keeps the dependencies)
LIB := $(CURDIR)/.lib
# R loads the project library first: the CRAN releases there, not Debian's.
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
# Test files run under valgrind by make test (a filter on their names).
MEMCHECK_SUBSET := entry|numerics|reliability|posterior|engine
# 1 (default): make test also checks the README's code and output (make readme).
README_CHECK ?= 1

INSTALLED := $(LIB)/.tarnwick-stamp
PACKAGE_FILES := DESCRIPTION NAMESPACE cleanup tools/install.sh tools/copy-tree.sh \
  $(shell find R src data inst -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)

.PHONY: setup install unit run test test-slurm check vignettes readme bench bench-fit agreement calibrate group-coverage calibrate-censored fit-censored validate validate-real fuzz check-memory document figures data clean

setup:
	bash tools/setup.sh $(LIB)

# A second make reads the stamp setup may just have renewed.
install: setup
	@$(MAKE) --no-print-directory $(INSTALLED)

$(INSTALLED): $(PACKAGE_FILES) $(LIB)/.deps-stamp
	bash tools/install.sh $(LIB) > /dev/null
	@touch $@

unit: install
	Rscript --no-init-file tools/run-tests.R $(LIB)

run: install
	Rscript --no-init-file -e 'source(system.file("scripts", "run-extract.R", package = "tarnwick"))'
	TARNWICK_EXAMPLE_PLOT=$(LIB)/example-person.png Rscript --no-init-file -e 'source(system.file("scripts", "run-example.R", package = "tarnwick"))'
	TARNWICK_PLOT=$(LIB)/cohort-person.png Rscript --no-init-file -e 'source(system.file("scripts", "run-cohort.R", package = "tarnwick"))'

# The warnings gate reads the install's own log: one plain build serves the
# gate, the tests, the fuzz run and valgrind.
test: install
	bash tools/warnings.sh $(LIB)
	Rscript --no-init-file tools/call-graph.R
	TARNWICK_SLOW_TESTS=true Rscript --no-init-file tools/run-tests.R $(LIB)
	bash tools/slurm-test.sh $(LIB)
	Rscript --no-init-file tools/fuzz.R --lib=$(LIB) --calls=3000 --seed=6 --top=30
	FUZZ_CALLS=2000 FUZZ_SEED=6 VALGRIND_FILTER='$(MEMCHECK_SUBSET)' bash tools/memcheck.sh $(LIB)
	@if [ "$(README_CHECK)" = 1 ]; then Rscript --no-init-file tools/readme-check.R $(LIB); \
	  else echo "README check skipped (README_CHECK=1 runs it)"; fi
	bash tools/check.sh $(LIB)

check: install
	bash tools/check.sh $(LIB)

vignettes: install
	bash tools/vignettes.sh $(LIB)

readme: install
	Rscript --no-init-file tools/readme-check.R $(LIB)

test-slurm: install
	bash tools/slurm-test.sh $(LIB)

# Bad-input campaign: FUZZ_CALLS calls (default 20000) in forked children, seed FUZZ_SEED.
fuzz: install
	Rscript --no-init-file tools/fuzz.R --lib=$(LIB) --calls=$${FUZZ_CALLS:-20000} $${FUZZ_SEED:+--seed=$$FUZZ_SEED} --out=$(LIB)/fuzz

# ASan+UBSan build with the whole suite and a 20000-call fuzz run, the whole suite
# under valgrind, and gctorture; make test runs the same on a subset.
check-memory: install
	FUZZ_CALLS=20000 bash tools/memcheck.sh $(LIB)

bench: install
	Rscript --no-init-file bench/bench.R
	Rscript --no-init-file bench/engine.R
	Rscript --no-init-file bench/draws.R
	Rscript --no-init-file bench/cohort.R
	Rscript --no-init-file bench/censored.R
	Rscript --no-init-file bench/groups.R
	Rscript --no-init-file bench/workers.R
	MILLION_PERSONS=$${MILLION_PERSONS:-1000000} Rscript --no-init-file bench/million.R

# Honest error and agreement of the engine's summaries on 1,000 simulated persons.
agreement: install
	Rscript --no-init-file tools/honest-error.R

calibrate: install
	Rscript --no-init-file tools/calibrate.R $(LIB)

group-coverage: install
	Rscript --no-init-file tools/group-coverage.R $(LIB)

calibrate-censored: install
	Rscript --no-init-file tools/calibrate-censored.R $(LIB)

fit-censored: install
	Rscript --no-init-file tools/fit-censored.R $(LIB)

# VALIDATE_PERSONS seroconverters (default 2000) in VALIDATE_FOLDS folds (default 5),
# the held-out summaries on VALIDATE_CORES cores (default 1).
validate: install
	Rscript --no-init-file tools/validate.R $(LIB) $${VALIDATE_PERSONS:-2000} $${VALIDATE_FOLDS:-5} \
	  20240614 $${VALIDATE_CORES:-1}

# A CD4-only model cross-validated on the MACS seroconverters of catdata::aids.
validate-real: install
	Rscript --no-init-file tools/validate-real.R $(LIB) $${VALIDATE_FOLDS:-5} 20240621 \
	  $${VALIDATE_CORES:-1}

bench-fit: install
	OMP_NUM_THREADS=1 Rscript --no-init-file bench/fit.R

# Sources the R code without compiling it (roxygen2 needs no native code here).
document: setup
	Rscript --no-init-file -e 'roxygen2::roxygenise(load_code = "source")'

figures: install
	Rscript --no-init-file tools/figures.R $(LIB)

data: install
	Rscript --no-init-file data-raw/example-person.R
	Rscript --no-init-file data-raw/example-extract.R

clean:
	rm -rf $(LIB)/tarnwick $(INSTALLED) $(LIB)/00install-tarnwick.log $(LIB)/fuzz \
	  src/*.o src/*.so src/*/*.o tarnwick.Rcheck tarnwick_*.tar.gz doc
