#!/usr/bin/env bash
# Compiles every public header (written and generated) and every internal
# header alone, as a translation unit of its own, so that none depends on what
# happened to be included before it (an internal header that its own source
# includes first is compiled alone by the library's build already). Public
# headers are what apps compile, with whatever compiler and optimisation they
# use: each is compiled alone with g++ and clang++ (those present), and all of
# them together once more with each at -O2, where optimisers warn about more.
# A header alone emits no code that the unit of all of them does not, so -O2
# is checked there, once.
# Usage: check-headers.sh [configured build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
if [ ! -f "$build/include/orvik/tilo2/version.h" ]; then
  echo "check-headers: configure $build first (its generated headers are needed)" >&2
  exit 1
fi
export CHECK_CXX=${CXX:-c++}
export CHECK_ROOT=$PWD
CHECK_BUILD_INCLUDE=$(cd "$build/include" && pwd)
export CHECK_BUILD_INCLUDE

# CheckOne <compiler> <optimisation or "syntax"> <header, or "public" for all
# the public ones in one unit>
CheckOne() {
  local cxx=$1 opt=$2 header=$3 out mode unit
  if [ "$opt" = syntax ]; then mode=(-fsyntax-only); else mode=("$opt" -c -o /dev/null); fi
  if [ "$header" = public ]; then
    unit=$(PublicHeaders | sed 's/.*/#include "&"/')
  else
    unit=$(printf '#include "%s"' "$header")
  fi
  if ! out=$(printf '%s\n' "$unit" | "$cxx" -std=c++20 -Wall -Wextra -Wshadow -Werror \
      "${mode[@]}" -I"$CHECK_ROOT/include" -I"$CHECK_BUILD_INCLUDE" -I"$CHECK_ROOT/src" -x c++ - 2>&1); then
    if [ "$header" = public ]; then
      printf '%s\n--- the public headers together do not compile (%s %s)\n' "$out" "$cxx" "$opt"
    else
      printf '%s\n--- %s does not compile on its own (%s %s)\n' "$out" "$header" "$cxx" "$opt"
    fi
    return 1
  fi
}
PublicHeaders() {
  { find "$CHECK_ROOT/include" -name '*.h'; find "$CHECK_BUILD_INCLUDE" -name '*.h'; } | sort
}
export -f CheckOne PublicHeaders

compilers=()
for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null 2>&1 && compilers+=("$cxx")
done
if [ ${#compilers[@]} -eq 0 ]; then compilers=("$CHECK_CXX"); fi

echo "=== headers compiled alone (public: ${compilers[*]}; together at -O2) ==="
{
  # Public headers: each alone with every compiler, then all at -O2 with each.
  PublicHeaders | while IFS= read -r header; do
    for cxx in "${compilers[@]}"; do
      printf '%s\0%s\0%s\0' "$cxx" -O0 "$header"
    done
  done
  for cxx in "${compilers[@]}"; do
    printf '%s\0%s\0%s\0' "$cxx" -O2 public
  done
  # Internal headers: the default compiler, syntax only. A header whose own
  # source includes it first is compiled alone there, by every build of the
  # library without precompiled headers (the default; with only its layer's
  # include roots), so it is left out here.
  find "$CHECK_ROOT/src" -name '*.h' | sort | while IFS= read -r header; do
    local_name=${header#"$CHECK_ROOT/src/"}
    source=${header%.h}.cpp
    if [ -f "$source" ] && [ "$(grep -m 1 '^#include ' "$source")" = "#include \"$local_name\"" ]; then
      continue
    fi
    printf '%s\0%s\0%s\0' "$CHECK_CXX" syntax "$header"
  done
} | xargs -0 -n 3 -P "${JOBS:-$(nproc)}" bash -c 'CheckOne "$1" "$2" "$3"' _
