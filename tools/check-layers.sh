#!/usr/bin/env bash
# Checks the include matrix of src/ against src/layers.txt: every include of
# the form "layer/..." (or <layer/...>) in src/<L> must name L itself or a
# layer L may use; the public headers (orvik/...) may be included anywhere.
# Prints each offending file:line and fails when there is one. The build
# enforces the same table through include roots; this check names the line.
set -euo pipefail
cd "$(dirname "$0")/.."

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
exit "$status"
