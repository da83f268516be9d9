# make run    set up, install the package, run the bundled example
# make test   set up, install, run the tests, then R CMD build and R CMD check
# make bench  set up, install, run the benchmarks
LIB := $(CURDIR)/.lib

.PHONY: setup install run test check bench clean

setup:
	bash tools/setup.sh

install: setup
	bash tools/install.sh $(LIB)

run: install
	R_LIBS=$(LIB) Rscript --no-init-file -e 'source(system.file("scripts", "run-example.R", package = "tarnwick"))'

test: install
	Rscript --no-init-file tools/run-tests.R $(LIB)
	bash tools/warnings.sh
	bash tools/check.sh $(LIB)

bench: install
	R_LIBS=$(LIB) Rscript --no-init-file bench/bench.R

clean:
	rm -rf $(LIB) src/*.o src/*.so src/*/*.o tarnwick.Rcheck tarnwick_*.tar.gz
