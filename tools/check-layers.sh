#!/usr/bin/env bash
# Checks the include matrix of src/ against src/layers.txt: every include of
# the form "layer/..." (or <layer/...>) in src/<L> must name L itself or a
# layer L may use, and none may step up with ".."; the public headers
# (orvik/...) may be included anywhere.
# Prints each offending file:line and fails when there is one. The build
# enforces the same table through include roots; this check names the line.
#
# Given a build directory (tools/check-layers.sh build-test), it then checks
# the built objects by the same table: every symbol an object of layer L
# leaves undefined must be defined by L, by a layer L may use, or outside the
# library. A call upwards through a declaration alone passes the include
# check; it shows here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}

table=src/layers.txt
# Every directory of src/ must be a layer of the table.
status=0
for dir in src/*/; do
  layer=${dir#src/}
  layer=${layer%/}
  if ! grep -qE "^${layer}:" "$table"; then
    echo "src/$layer: a directory that $table does not list as a layer"
    status=1
  fi
done

# file:line:text of every include, then the table's rows, read by one awk.
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' src --include='*.h' \
  --include='*.cpp' --include='*.hpp' --include='*.inc' |
  awk -v table="$table" '
    BEGIN {
      while ((getline row < table) > 0) {
        if (row ~ /^#/ || row !~ /:/) continue
        layer = substr(row, 1, index(row, ":") - 1)
        isLayer[layer] = 1
        below = substr(row, index(row, ":") + 1)
        gsub(/^[[:space:]]+|[[:space:]]+$/, "", below)
        shown[layer] = below == "" ? "nothing" : below
        uses[layer] = " " layer " " below " "
      }
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      split(file, parts, "/")
      layer = parts[2]
      if (!(layer in isLayer)) next  # reported above
      target = text
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/, "", target)
      sub(/[">].*$/, "", target)
      # A ".." step is resolved from the folder of the including file (or
      # through the link of a root), so it reaches any layer past the roots.
      if (target ~ /(^|\/)\.\.(\/|$)/) {
        printf "%s:%s: include \"%s\" climbs out with \"..\"; write it layer/file.h\n", file, line, target
        bad = 1
        next
      }
      if (index(target, "/") == 0) {
        # Angle includes without a path are system headers; a quoted one would
        # be found beside the file only, outside the layer rules.
        if (text ~ /"/) { printf "%s:%s: include \"%s\" is not written layer/file.h\n", file, line, target; bad = 1 }
        next
      }
      root = substr(target, 1, index(target, "/") - 1)
      if (root == "orvik" || !(root in isLayer)) next
      if (index(uses[layer], " " root " ") == 0) {
        printf "%s:%s: %s may not include %s (below it: %s)\n", file, line, layer, target, shown[layer]
        bad = 1
      }
    }
    END { exit bad }
  ' || status=1

if [ "$status" -eq 0 ]; then
  echo "every include of src/ follows $table"
fi

# check_symbols <build dir>: the objects of each layer, tilo2_<layer>_objects,
# read with nm. Only strong definitions name a symbol's layer: inline code and
# templates are defined weakly in every object that uses them.
check_symbols() {
  local dir=$1 objects=$1/src/CMakeFiles layer found=0 listing
  if [ ! -d "$objects" ]; then
    echo "$objects: no such directory (is $dir a configured and built tree?)"
    return 1
  fi
  listing=$(mktemp "${TMPDIR:-/tmp}/tilo2-layer-symbols-XXXXXX")
  # One line per symbol: layer, object, U or D, symbol.
  local layers=()
  mapfile -t layers < <(sed -n 's/^\([a-z_][a-z_0-9]*\):.*/\1/p' "$table")
  for layer in "${layers[@]}"; do
    local files=()
    mapfile -t files < <(find "$objects/tilo2_${layer}_objects.dir" -name '*.o' 2>/dev/null | sort)
    if [ "${#files[@]}" -eq 0 ]; then
      echo "$objects/tilo2_${layer}_objects.dir: no objects of layer $layer (build the tree first)"
      rm -f "$listing"
      return 1
    fi
    found=$((found + ${#files[@]}))
    nm -A -P "${files[@]}" | awk -v layer="$layer" '
      {
        file = $1; sub(/:$/, "", file); sym = $2; type = $3
        if (type == "U") print layer, file, "U", sym
        else if (type ~ /^[TDBRGS]$/) print layer, file, "D", sym
      }' >>"$listing"
  done
  local bad=0
  awk -v table="$table" -v root="$objects/" '
    BEGIN {
      while ((getline row < table) > 0) {
        if (row ~ /^#/ || row !~ /:/) continue
        layer = substr(row, 1, index(row, ":") - 1)
        below = substr(row, index(row, ":") + 1)
        gsub(/^[[:space:]]+|[[:space:]]+$/, "", below)
        uses[layer] = " " layer " " below " "
      }
    }
    $3 == "D" { definedIn[$4] = definedIn[$4] == "" ? $1 : definedIn[$4] " " $1; next }
    { n++; useLayer[n] = $1; useFile[n] = $2; useSym[n] = $4 }
    END {
      for (i = 1; i <= n; i++) {
        owners = definedIn[useSym[i]]
        if (owners == "") continue  # outside the library
        split(owners, owner, " ")
        allowed = 0
        for (k in owner) if (index(uses[useLayer[i]], " " owner[k] " ") > 0) allowed = 1
        if (allowed) continue
        file = useFile[i]; if (index(file, root) == 1) file = substr(file, length(root) + 1)
        printf "%s: %s uses %s, defined by %s\n", file, useLayer[i], useSym[i], owners
        bad = 1
      }
      exit bad
    }
  ' "$listing" >"$listing.bad" || bad=1
  # The symbols are shown readable; c++filt leaves other words alone.
  if [ -s "$listing.bad" ]; then c++filt <"$listing.bad"; fi
  rm -f "$listing" "$listing.bad"
  if [ "$bad" -ne 0 ]; then return 1; fi
  echo "every symbol the $found objects in $dir use follows $table"
}

if [ -n "$build" ]; then
  check_symbols "$build" || status=1
fi
exit "$status"
