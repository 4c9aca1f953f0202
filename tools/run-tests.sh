#!/usr/bin/env bash
# First runs the README's first command as written (the default build) in a
# fresh copy of the tree, so the run fails whenever the main road does;
# its build is the plain build, whose whole test suite then runs, whose
# headers are compiled alone and whose install is checked as an app meets it.
# Then one clang build checks the lock annotations of the library and that no
# static of it is destroyed at exit (its tests build there without those
# checks), runs the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer and holds the fuzz targets,
# each run briefly at the end; a ThreadSanitizer
# build runs the threaded layers. Any failure fails the run; each stage's wall
# and CPU time is printed, and a table of them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# Four build jobs at most: on the virtual machines this runs on, a compile job
# beyond four costs CPU time more than it saves wall time (the plain build took
# 13.6 CPU-min in 206 s with four jobs, 19.0 in 149 s with ten), and the
# command keeps within its CPU budget.
JOBS=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
export JOBS
# Six test processes, however few the cores: a test mostly waits on its peers
# (the three suites keep about one core busy between them), so a two-core
# machine runs them in a fraction of the wall time of one per core, and the
# tests hold their bounds on a loaded machine.
TEST_JOBS=${TEST_JOBS:-6}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# tools/tsan.supp says why each suppression is there.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp"

# Each stage's wall time and the CPU time (user + sys) of what it ran, printed
# as it ends and once more as a table when the run ends, failed or not, so a
# slow stage shows. CPU time is the figure to watch on a shared machine.
STAGE_TABLE=()
RUN_START=$(date +%s.%N)
CLOCK_TICKS=$(getconf CLK_TCK)
children_cpu() {  # the user + sys seconds of this shell's waited-for children so far
  # From /proc: `times` in a command substitution would count the subshell's.
  awk -v hz="$CLOCK_TICKS" '{ sub(/^.*\) /, ""); printf "%.2f", ($14 + $15) / hz }' "/proc/$$/stat"
}
# A failing command ends the run (set -e) and the table marks its stage.
STAGE_NAME='' STAGE_WALL0='' STAGE_CPU0=''
stage_row() {  # stage_row <note>
  STAGE_TABLE+=("$(awk -v n="$STAGE_NAME" -v w0="$STAGE_WALL0" -v w1="$(date +%s.%N)" \
    -v c0="$STAGE_CPU0" -v c1="$(children_cpu)" -v note="$1" 'BEGIN {
      printf "%-30s %6.0f s wall %6.2f CPU-min%s", n, w1 - w0, (c1 - c0) / 60, note }')")
}
stage() {  # stage <name> <command> [args...]
  STAGE_NAME=$1
  shift
  STAGE_WALL0=$(date +%s.%N)
  STAGE_CPU0=$(children_cpu)
  "$@"
  stage_row ""
  STAGE_NAME=
  echo "--- stage ${STAGE_TABLE[-1]}"
}
stage_summary() {
  local status=$? line
  if [ -n "$STAGE_NAME" ]; then stage_row "  FAILED"; fi
  echo "=== stages (wall time; CPU time is user + sys of everything each ran)"
  for line in "${STAGE_TABLE[@]}"; do echo "$line"; done
  awk -v w0="$RUN_START" -v w1="$(date +%s.%N)" -v c="$(children_cpu)" 'BEGIN {
    printf "%-30s %6.0f s wall %6.2f CPU-min\n", "whole run", w1 - w0, c / 60 }'
  return "$status"
}
trap stage_summary EXIT

# A sanitizer build: only what its tests need (no benchmarks, no examples).
# Its tests run one process per suite (TILO2_TESTS_PER_SUITE): a sanitized
# process's start and end cost more than most tests, and the plain build still
# runs each test in a process of its own.
sanitizer_build() {  # sanitizer_build <build dir> <sanitizer> <build target>
  local dir=$1 san=$2 target=$3 compilers=()
  # clang compiles the unoptimised instrumented code in about half g++'s time.
  if command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1; then
    compilers=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
  fi
  echo "=== build ${dir} (sanitizer: ${san}, target: ${target}) ==="
  # Unoptimised with line tables only: they compile in a fraction of the time
  # and still name the file and line of a fault. The library's layers parse
  # their shared standard headers once and compile in batches (the plain
  # build checks each file with only its own includes).
  cmake -S . -B "$dir" -G Ninja "${compilers[@]}" -DTILO2_SANITIZE="$san" -DCMAKE_BUILD_TYPE=Debug -DTILO2_WERROR=ON \
    -DTILO2_PCH_LIBRARY=ON -DTILO2_UNITY_LIBRARY=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
    -DTILO2_BUILD_BENCH=OFF -DTILO2_BUILD_EXAMPLES=OFF -DTILO2_TESTS_PER_SUITE=ON >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "$target"
}

# Benchmarks are built and run briefly so they cannot rot.
run_benches() {  # run_benches <build dir>
  local b
  for b in "$1"/bench/bench_*; do
    [ -x "$b" ] && TILO2_BENCH_JOBS=5 "$b" --benchmark_min_time=0.01 >/dev/null
  done
}

run_ctest() {  # run_ctest <build dir> [ctest args...]
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" --timeout 300 "$@"
}

# The README's first command, read from the README so the two never drift, run
# in a copy of the tree's files (tracked and new, not ignored) in build-test/tree:
# a fresh clone as CI has it, and a developer's own build/ stays. Its build,
# build-test/tree/build, is then the plain build the suite runs in, so the
# README's road and the plain checks cost one build, not two. It is the default
# configuration (Release); the environment only turns compiler warnings into
# errors (CXXFLAGS) and sets the build's jobs, as a user would set them.
PLAIN=build-test/tree/build
main_road() {
  local command copy=build-test/tree status=0
  # Its first indented line.
  command=$(sed -n 's/^    \([^ ].*\)$/\1/p' README.md | head -n 1)
  if [ -z "$command" ]; then
    echo "run-tests: README.md has no command (an indented line)" >&2
    return 1
  fi
  rm -rf build-test
  mkdir -p "$copy"
  echo "=== the README's first command, in $copy (the default Release build, warnings as errors) ==="
  echo "$command"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -cf - --null -T - | tar -xf - -C "$copy"
  (cd "$copy" && CFLAGS="${CFLAGS:-} -Werror" CXXFLAGS="${CXXFLAGS:-} -Werror" \
    CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" bash -c "$command") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-tests: the README's first command failed ($status)" >&2
    return "$status"
  fi
  if ! grep -q '^CMAKE_CXX_FLAGS:STRING=.*-Werror' "$PLAIN/CMakeCache.txt" ||
     ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$PLAIN/CMakeCache.txt"; then
    echo "run-tests: $PLAIN is not the default (Release) build with warnings as errors" >&2
    return 1
  fi
}

# Installs a build into <build dir>/stage and checks the result the way an app
# meets it: a CMake app and a pkg-config app build and run against it with g++
# and clang++ at -O0 and -O2 -g, warnings as errors; the package needs nothing of
# the library's own dependencies; the emulators are installed and run; and the
# shared library exports nothing outside the public namespace.
check_install() {  # check_install <build dir>
  local dir=$1 stage
  stage=$(cd "$dir" && pwd)/stage
  echo "=== install ${stage} ==="
  rm -rf "$stage" "$dir"/consumer-*
  cmake --install "$dir" --prefix "$stage" >/dev/null
  local pc libdir
  pc=$(find "$stage" -name tilo2.pc -print -quit)
  libdir=$(dirname "$(dirname "$pc")")

  echo "--- pkg-config with nothing but the stage"
  # pkg-config resolves Requires.private even for --cflags: a shared library's
  # file must name no .pc file of its dependencies.
  PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs tilo2
  if grep -q '^Requires' "$pc" || grep -q '^Libs.private' "$pc"; then
    echo "$pc names private dependencies of a shared library" >&2
    return 1
  fi
  # The same for the CMake package: a shared library's package asks for none.
  local offenders
  offenders=$(grep -EinH 'zlib|libusb|systemd|bluez|openssl|pugixml|pkgconfig|pkg_check' \
    "$libdir"/cmake/Tilo2/*.cmake || true)
  if [ -n "$offenders" ]; then
    echo "the CMake package of a shared library names private dependencies:" >&2
    echo "$offenders" >&2
    return 1
  fi

  # Every compiler present, at both levels; the package brings C++20 itself,
  # pkg-config does not, so the command line names it there.
  local cxx opt name flags consumers=()
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tilo2)
  for cxx in g++ clang++; do
    command -v "$cxx" >/dev/null 2>&1 || continue
    for opt in "-O0" "-O2 -g"; do
      name=$cxx${opt// /}
      echo "--- consumer through find_package ($cxx $opt)"
      cmake -S tests/consumer -B "$dir/consumer-cmake-$name" -G Ninja -DCMAKE_BUILD_TYPE= \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$opt" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
      cmake --build "$dir/consumer-cmake-$name" >/dev/null
      consumers+=("$dir/consumer-cmake-$name/tilo2_consumer")
      echo "--- consumer through pkg-config ($cxx $opt)"
      mkdir -p "$dir/consumer-pc-$name"
      # shellcheck disable=SC2086  # the flags are word lists
      "$cxx" -std=c++20 $opt -Wall -Wextra -Wshadow -Werror tests/consumer/main.cpp \
        -o "$dir/consumer-pc-$name/tilo2_consumer" $flags
      consumers+=("$dir/consumer-pc-$name/tilo2_consumer")
    done
  done
  local consumer
  for consumer in "${consumers[@]}"; do
    LD_LIBRARY_PATH="$libdir" "$consumer" >/dev/null
  done
  echo "${#consumers[@]} consumers built and run"

  echo "--- installed emulators"
  local program
  for program in printer-emulator service-emulator; do
    if [ ! -x "$stage/bin/$program" ]; then
      echo "$program is not installed in $stage/bin" >&2
      return 1
    fi
    "$stage/bin/$program" --help >/dev/null
  done
  # The installed printer emulator and an app that asks it for its status
  # through a then() chain; neither logs, so neither leaves a data folder.
  check_installed_road "$stage" "${consumers[0]}" "$libdir"

  echo "--- exported symbols of libtilo2.so.2"
  local so=$libdir/libtilo2.so.2 exported
  exported=$(nm -D --defined-only "$so" | awk '{ print $NF }' | sed 's/@.*//' | c++filt)
  # Besides the namespace, only the two C-linkage activation entry points.
  offenders=$(grep -Ev '^((typeinfo|typeinfo name|vtable) for )?Orvik::Tilo::Tilo2::|^(DllGetActivationFactory|DllCanUnloadNow)$' <<<"$exported" || true)
  if [ -n "$offenders" ]; then
    echo "$so exports symbols outside Orvik::Tilo::Tilo2:" >&2
    echo "$offenders" >&2
    return 1
  fi
  local required
  for required in 'Orvik::Tilo::Tilo2::Version()' DllGetActivationFactory DllCanUnloadNow; do
    if ! grep -qx "$required" <<<"$exported"; then
      echo "$so does not export $required" >&2
      return 1
    fi
  done
  echo "$(wc -l <<<"$exported") symbols, all public"
}

# check_installed_road <stage> <consumer> <libdir>: runs the installed
# printer-emulator on 127.0.200.7 and the consumer against it, both with a
# scratch HOME, and checks that no folder was made under it.
check_installed_road() {
  local stage=$1 consumer=$2 libdir=$3 address=127.0.200.7 home pid= status=0
  home=$(mktemp -d "${TMPDIR:-/tmp}/tilo2-home-XXXXXX")
  echo "--- installed printer-emulator and an app on $address, HOME=$home"
  # Another run on this machine may still hold the address: started again
  # until it binds (up to a minute).
  local tries
  for tries in $(seq 60); do
    HOME=$home XDG_DATA_HOME= "$stage/bin/printer-emulator" --address "$address" \
      --log "$home.log" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      grep -q '^printer-emulator on ' "$home.log" 2>/dev/null && break 2
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    sleep 1
  done
  if [ -z "$pid" ]; then
    echo "the installed printer-emulator did not start on $address (tries: $tries)" >&2
    rm -rf "$home" "$home.log"
    return 1
  fi
  HOME=$home XDG_DATA_HOME= LD_LIBRARY_PATH="$libdir" "$consumer" "TCP:$address" || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local left
  left=$(find "$home" -mindepth 1 | head -n 5)
  rm -rf "$home" "$home.log"
  if [ "$status" -ne 0 ]; then
    echo "the consumer's status chain against the installed emulator failed ($status)" >&2
    return 1
  fi
  if [ -n "$left" ]; then
    echo "a program that does not log left files under HOME:" >&2
    echo "$left" >&2
    return 1
  fi
}

# Builds the API reference of the public headers; the Doxyfile makes every
# doxygen warning (an undocumented public member included) an error.
check_docs() {  # check_docs <configured build dir>
  local dir=$1
  echo "=== API reference (${dir}/docs) ==="
  if ! command -v doxygen >/dev/null 2>&1; then
    echo "run-tests: doxygen is missing (tools/install-deps.sh installs it)" >&2
    return 1
  fi
  cmake --build "$dir" --target docs
}

stage "format, subjects, layers" bash -c \
  'bash tools/check-format.sh && bash tools/check-commit-subjects.sh && bash tools/check-layers.sh'
stage "plain: README's first command" main_road
stage "plain: benchmarks" run_benches "$PLAIN"
stage "plain: ctest" run_ctest "$PLAIN"
# The layer table once more, over the symbols of the built objects.
stage "plain: layers, headers" bash -c \
  'bash tools/check-layers.sh "$1" && bash tools/check-headers.sh "$1"' _ "$PLAIN"
stage "plain: docs" check_docs "$PLAIN"
stage "plain: install" check_install "$PLAIN"
# The AddressSanitizer + UndefinedBehaviorSanitizer suite runs in the clang
# build of the lock check and the fuzz targets (its tests then compiled with
# the sanitizers, unoptimised): one build fewer than a g++ sanitizer build of
# its own, which TILO2_CLANG_SANITIZER_SUITE=0 (or a machine without clang)
# asks for instead.
TILO2_CLANG_SANITIZER_SUITE="${TILO2_CLANG_SANITIZER_SUITE:-1}"
if [ "$TILO2_CLANG_SANITIZER_SUITE" = 1 ] && command -v clang++ >/dev/null 2>&1; then
  export FUZZ_BUILD_DIR=build-asan
  stage "build-asan: build (clang)" bash tools/run-fuzz.sh --with-sanitized-tests --build-only
  stage "build-asan: ctest" run_ctest build-asan
else
  TILO2_CLANG_SANITIZER_SUITE=0
  stage "build-asan: build" sanitizer_build build-asan address all
  stage "build-asan: ctest" run_ctest build-asan
fi
stage "build-tsan: build" sanitizer_build build-tsan thread threaded_tests
stage "build-tsan: ctest" run_ctest build-tsan -L threaded
# One clang build, build-fuzz, checks the lock contracts of
# src/foundation/thread_annotations.h (the library built with -Wthread-safety
# and -Wexit-time-destructors as errors; the tests without them) and holds the libFuzzer targets, each then run
# briefly on its input surface (tools/run-fuzz.sh). Skipped without clang.
# When it is the sanitizer build above, only the fuzzing is left.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-tests: clang++ not found; the lock annotation check and fuzzing skipped"
elif [ "$TILO2_CLANG_SANITIZER_SUITE" = 1 ]; then
  stage "build-asan: fuzz" bash tools/run-fuzz.sh --no-build
else
  stage "build-fuzz: build (clang)" bash tools/run-fuzz.sh --with-tests --build-only
  stage "build-fuzz: fuzz" bash tools/run-fuzz.sh --no-build
fi
