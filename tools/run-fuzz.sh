#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one briefly on a
# copy of its committed corpus. Any crash, leak, timeout or failed oracle
# fails the run. Without a clang that links -fsanitize=fuzzer, fuzzing is
# skipped and the script succeeds.
#
#   tools/run-fuzz.sh [--with-tests | --with-sanitized-tests] [--build-only | --no-build]
#
# --with-tests makes the same clang build also the check of the lock contracts
# of src/foundation/thread_annotations.h: the library and the emulators built
# with -Wthread-safety(-beta), the library also with -Wexit-time-destructors
# (no static of it ends at exit but the exit's own waiter, as the finalizer
# of src/foundation/process_exit.cpp says), and the tests with every warning an error too
# but without the lock check (they reach into the library's records from one
# thread on purpose: tests/CMakeLists.txt turns it off), unoptimised and
# uninstrumented, only built; with clang but no libFuzzer, it is made plainly,
# without the fuzz targets. --with-sanitized-tests compiles the tests
# unoptimised with the sanitizers instead, one CTest test per suite, to be run
# there: tools/run-tests.sh asks for it (in build-asan, through FUZZ_BUILD_DIR),
# so one clang build is the lock check, the sanitizer build of the suite and
# the fuzzers' build.
# --build-only stops after the build, --no-build runs the targets of the build
# there is.
#
# FUZZ_SECONDS (default 3) is the time given to each target.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${FUZZ_SECONDS:-3}
JOBS=${FUZZ_JOBS:-${JOBS:-4}}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
WITH_TESTS=OFF BUILD=1 RUN=1 TEST_OPTIONS="-O0;-g0;-fno-sanitize=all" PER_SUITE=OFF OPT=-O1
for arg in "$@"; do
  case "$arg" in
    --with-tests) WITH_TESTS=ON ;;
    --with-sanitized-tests) WITH_TESTS=ON TEST_OPTIONS="-O0" PER_SUITE=ON OPT=-O0 ;;
    --build-only) RUN=0 ;;
    --no-build) BUILD=0 ;;
    *) echo "usage: tools/run-fuzz.sh [--with-tests | --with-sanitized-tests]" \
         "[--build-only | --no-build]" >&2
       exit 2 ;;
  esac
done
TARGETS=(fuzz_reply_splitter fuzz_kdpx_reply fuzz_log_settings fuzz_converter fuzz_dbcs
         fuzz_rasteriser fuzz_builder_calls fuzz_target fuzz_service_messages
         fuzz_service_json)

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tilo2-fuzz-run-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

# Probe: clang++ present and able to link a fuzz target.
probe_clang() {
  command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
  cat >"$SCRATCH/probe.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
CPP
  clang++ -fsanitize=fuzzer,address,undefined "$SCRATCH/probe.cpp" -o "$SCRATCH/probe" >/dev/null 2>&1
}
FUZZ=ON
if ! probe_clang; then
  if [ "$WITH_TESTS" = OFF ] || [ "$BUILD" = 0 ] || ! command -v clang++ >/dev/null 2>&1; then
    echo "run-fuzz: clang++ with libFuzzer not found; fuzzing skipped"
    exit 0
  fi
  if [ "$TEST_OPTIONS" = "-O0" ]; then
    echo "run-fuzz: clang++ links no libFuzzer: no sanitizer build of the tests" >&2
    exit 1
  fi
  echo "run-fuzz: clang++ links no libFuzzer; the lock annotations are checked, fuzzing skipped"
  FUZZ=OFF RUN=0
fi

if [ "$BUILD" = 1 ]; then
  # -O1 runs the fuzzers fast enough; line tables name a fault's line. The
  # build of the sanitized suite is unoptimised: it compiles in a good deal
  # less time, and its fuzzers' brief runs only try fewer inputs.
  SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  FLAGS=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$OPT -g1" -DCMAKE_C_FLAGS_DEBUG="$OPT -g1")
  if [ "$FUZZ" = ON ]; then
    FLAGS+=(-DCMAKE_CXX_FLAGS="$SAN" -DCMAKE_C_FLAGS="$SAN" -DCMAKE_EXE_LINKER_FLAGS="$SAN")
  else
    FLAGS+=(-DCMAKE_CXX_FLAGS= -DCMAKE_C_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=)
  fi
  if [ "$WITH_TESTS" = ON ]; then
    FLAGS+=(-DTILO2_TEST_COMPILE_OPTIONS="$TEST_OPTIONS")
    what="the library with -Wthread-safety -Wthread-safety-beta -Wexit-time-destructors, its tests without; -Werror"
    [ "$FUZZ" = ON ] && what="$what, and the fuzz targets"
    target=all
  else
    FLAGS+=(-DTILO2_TEST_COMPILE_OPTIONS=)
    what="the fuzz targets"
    target=fuzz_targets
  fi
  echo "=== $BUILD_DIR (clang$([ "$FUZZ" = ON ] && echo ", ASan + UBSan")): $what ==="
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DTILO2_BUILD_FUZZ="$FUZZ" -DTILO2_SANITIZE= -DBUILD_SHARED_LIBS=OFF \
    -DTILO2_BUILD_TESTS="$WITH_TESTS" -DTILO2_THREAD_SAFETY="$WITH_TESTS" -DTILO2_WERROR="$WITH_TESTS" \
    -DTILO2_BUILD_BENCH=OFF -DTILO2_BUILD_EXAMPLES=OFF -DTILO2_TESTS_PER_SUITE="$PER_SUITE" \
    -DTILO2_PCH_LIBRARY=ON -DTILO2_UNITY_LIBRARY=ON "${FLAGS[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "$target"
  echo "--- $BUILD_DIR built in ${SECONDS}s"
fi
if [ "$RUN" = 0 ]; then exit 0; fi
SECONDS=0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${TARGETS[@]}"; do
  corpus="$ROOT/tests/fuzz/corpus/$t"
  work="$SCRATCH/corpus-$t"
  mkdir -p "$work"
  # The run adds inputs to its corpus folder: give it a copy.
  if [ -d "$corpus" ]; then cp -R "$corpus/." "$work/"; fi
  echo "=== $t (${SECONDS_EACH}s) ==="
  if ! (cd "$SCRATCH" && "$ROOT/$BUILD_DIR/tests/fuzz/$t" -max_total_time="$SECONDS_EACH" \
         -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" >"$SCRATCH/$t.log" 2>&1); then
    tail -n 60 "$SCRATCH/$t.log"
    # Keep what the fuzzer wrote about the failing input where it can be found.
    mkdir -p "$BUILD_DIR"/findings
    cp "$SCRATCH/$t.log" "$BUILD_DIR"/findings/ 2>/dev/null || true
    cp "$SCRATCH"/crash-* "$SCRATCH"/leak-* "$SCRATCH"/timeout-* "$SCRATCH"/oom-* "$BUILD_DIR"/findings/ 2>/dev/null || true
    failed+=("$t")
  else
    grep -E "^Done [0-9]+ runs" "$SCRATCH/$t.log" || true
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: FAILED: ${failed[*]} (inputs and logs in $BUILD_DIR/findings)"
  exit 1
fi
echo "run-fuzz: all ${#TARGETS[@]} targets ran clean (${SECONDS}s in all)"
