#!/usr/bin/env bash
# Memory checks of the native code; fails on any report.
#
#   bash tools/memcheck.sh LIB [asan] [valgrind] [gctorture]     (default: all three)
#
#   asan       builds the package with gcc ASan+UBSan (tools/san-gcc.mk) from a
#              scratch copy of the tree, then runs the test suite and a short
#              fuzz run (FUZZ_CALLS, default 2000; FUZZ_SEED, default from the
#              clock) with the runtime preloaded
#   valgrind   runs the tests matching VALGRIND_FILTER (default: all) under
#              valgrind memcheck against the plain install in LIB
#   gctorture  runs allocating calls under gctorture against LIB
set -euo pipefail
lib=$(cd "$1" && pwd)
shift
modes=${*:-asan valgrind gctorture}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# A sanitizer report in a log, whatever the exit status said.
reported() { grep -qE 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$1"; }

run_asan() {
  local san_lib=$work/asan-lib log=$work/asan failed=0
  mkdir -p "$san_lib"
  bash "$root/tools/copy-tree.sh" "$work/copy/tarnwick"
  local t0=$SECONDS
  # No test load: the sanitized library only loads with the runtime preloaded.
  if ! R_LIBS="$lib${R_LIBS:+:$R_LIBS}" MAKEFLAGS="-j$(nproc)" R_MAKEVARS_USER="$root/tools/san-gcc.mk" \
      R CMD INSTALL --preclean --no-test-load --no-multiarch -l "$san_lib" \
      "$work/copy/tarnwick" > "$log-install.log" 2>&1; then
    tail -30 "$log-install.log"
    echo "memcheck asan: build FAILED" >&2
    return 1
  fi
  echo "memcheck asan: sanitized build in $((SECONDS - t0)) s"
  local preload
  preload=$(gcc -print-file-name=libasan.so)
  # Leak detection off: the preload also instruments the shell tools R runs.
  # R_LIBS: R processes that the tests start load the sanitized build too,
  # and the dependencies from LIB. NOT_CRAN=false: the model fits (nlme, not
  # this package's code) are skipped.
  local env=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
             R_LIBS="$san_lib:$lib${R_LIBS:+:$R_LIBS}" NOT_CRAN=false
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
             R_MAKEVARS_USER="$root/tools/san-gcc.mk")
  t0=$SECONDS
  local rc=0
  env "${env[@]}" Rscript --no-init-file tools/run-tests.R "$san_lib" > "$log-tests.log" 2>&1 || rc=$?
  tail -1 "$log-tests.log"
  if [ "$rc" -ne 0 ] || reported "$log-tests.log"; then
    grep -E -A30 'ERROR: AddressSanitizer|runtime error:' "$log-tests.log" | head -60 ||
      grep -E -A12 '(Failure|Error) \(' "$log-tests.log" | head -60 || tail -40 "$log-tests.log"
    echo "memcheck asan: test suite FAILED (status $rc)" >&2
    failed=1
  else
    echo "memcheck asan: test suite clean in $((SECONDS - t0)) s"
  fi
  t0=$SECONDS
  rc=0
  env "${env[@]}" Rscript --no-init-file tools/fuzz.R --lib="$san_lib" \
    --calls="${FUZZ_CALLS:-2000}" ${FUZZ_SEED:+--seed="$FUZZ_SEED"} --out="$work/asan-fuzz" \
    > "$log-fuzz.log" 2>&1 || rc=$?
  # The first line names the seed that reproduces the run.
  head -1 "$log-fuzz.log"
  tail -1 "$log-fuzz.log"
  if [ "$rc" -ne 0 ] || reported "$log-fuzz.log"; then
    grep -E -A30 'ERROR: AddressSanitizer|runtime error:' "$log-fuzz.log" | head -60 || tail -40 "$log-fuzz.log"
    echo "memcheck asan: fuzz run FAILED (status $rc)" >&2
    return 1
  fi
  echo "memcheck asan: fuzz run clean in $((SECONDS - t0)) s"
  return $failed
}

run_valgrind() {
  local log=$work/valgrind.log t0=$SECONDS rc=0
  # 42 tells a memcheck error (or a definite leak) from an R error (status 1).
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" R -d "valgrind --error-exitcode=42 --track-origins=yes --leak-check=full --errors-for-leak-kinds=definite" \
    --vanilla --no-echo -f tools/memcheck.R --args suite "$lib" "${VALGRIND_FILTER:-}" \
    > "$log" 2>&1 || rc=$?
  grep -E 'memcheck suite:|ERROR SUMMARY|definitely lost' "$log" || true
  if [ "$rc" -eq 42 ]; then
    grep -E -B2 -A25 'Invalid|uninitialised|definitely lost in' "$log" | head -80
    echo "memcheck valgrind: memcheck errors (status 42)" >&2
    return 1
  fi
  if [ "$rc" -eq 1 ] && grep -q 'memcheck suite:' "$log"; then
    # Valgrind computes x87 long double in 64 bits, so R's parser and sums may
    # differ in the last bit; the plain run judges the expectations.
    grep -E -A8 '^── [0-9]+\. (Failure|Error)' "$log" | head -40
    echo "memcheck valgrind: no memcheck error; the expectations above failed under valgrind only (its long double has 64 bits; the plain run judges them)"
  elif [ "$rc" -ne 0 ]; then
    tail -40 "$log"
    echo "memcheck valgrind: FAILED (status $rc)" >&2
    return 1
  fi
  echo "memcheck valgrind: clean in $((SECONDS - t0)) s"
}

run_gctorture() {
  local t0=$SECONDS
  if ! Rscript --no-init-file tools/memcheck.R gctorture "$lib"; then
    echo "memcheck gctorture: FAILED" >&2
    return 1
  fi
  echo "memcheck gctorture: clean in $((SECONDS - t0)) s"
}

for m in $modes; do
  case "$m" in
    asan) run_asan || status=1 ;;
    valgrind) run_valgrind || status=1 ;;
    gctorture) run_gctorture || status=1 ;;
    *) echo "memcheck: unknown mode $m" >&2; exit 2 ;;
  esac
done
exit $status
