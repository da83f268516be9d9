# make run    set up, install the package, run the bundled example and the cohort example
# make test   set up, install, run the tests, then R CMD build and R CMD check
# make bench  set up, install, run the benchmarks
# make calibrate  set up, install, check credible-interval coverage on a simulated cohort
# make validate   set up, install, cross-validate fitted models on simulated seroconverters
# make bench-fit  set up, install, time fitModel() on 1000 and 2000 seroconverters
LIB := $(CURDIR)/.lib
# Test files run under valgrind by make test (a filter on their names).
MEMCHECK_SUBSET := entry|numerics|reliability|posterior

.PHONY: setup install run test check bench bench-fit calibrate validate clean fuzz check-memory

setup:
	bash tools/setup.sh

install: setup
	bash tools/install.sh $(LIB)

run: install
	R_LIBS=$(LIB) TARNWICK_EXAMPLE_PLOT=$(LIB)/example-person.png Rscript --no-init-file -e 'source(system.file("scripts", "run-example.R", package = "tarnwick"))'
	R_LIBS=$(LIB) TARNWICK_PLOT=$(LIB)/cohort-person.png Rscript --no-init-file -e 'source(system.file("scripts", "run-cohort.R", package = "tarnwick"))'

test: install
	Rscript --no-init-file tools/run-tests.R $(LIB)
	Rscript --no-init-file tools/fuzz.R --lib=$(LIB) --calls=3000 --seed=6 --top=30
	FUZZ_CALLS=2000 VALGRIND_FILTER='$(MEMCHECK_SUBSET)' bash tools/memcheck.sh $(LIB)
	bash tools/warnings.sh
	bash tools/check.sh $(LIB)

# Bad-input campaign: FUZZ_CALLS calls (default 20000) in forked children, seed FUZZ_SEED.
fuzz: install
	Rscript --no-init-file tools/fuzz.R --lib=$(LIB) --calls=$${FUZZ_CALLS:-20000} $${FUZZ_SEED:+--seed=$$FUZZ_SEED} --out=$(LIB)/fuzz

# ASan+UBSan build with the whole suite and a 20000-call fuzz run, the whole suite
# under valgrind, and gctorture; make test runs the same on a subset.
check-memory: install
	FUZZ_CALLS=20000 bash tools/memcheck.sh $(LIB)

bench: install
	R_LIBS=$(LIB) Rscript --no-init-file bench/bench.R

calibrate: install
	Rscript --no-init-file tools/calibrate.R $(LIB)

# VALIDATE_PERSONS seroconverters (default 2000) in VALIDATE_FOLDS folds (default 5).
validate: install
	Rscript --no-init-file tools/validate.R $(LIB) $${VALIDATE_PERSONS:-2000} $${VALIDATE_FOLDS:-5}

bench-fit: install
	R_LIBS=$(LIB) Rscript --no-init-file bench/fit.R

clean:
	rm -rf $(LIB) src/*.o src/*.so src/*/*.o tarnwick.Rcheck tarnwick_*.tar.gz
