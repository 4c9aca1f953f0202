#!/usr/bin/env bash
# Runs an example against the bundled device-service emulator in its demo
# mode: starts `service-emulator --demo` as a process of its own on a
# loopback address (HTTP on 80 and HTTPS on 443 there, the client's fixed
# ports), runs the example with the given arguments, stops the emulator, and
# checks the example's exit status and that its output has a line matching
# the expected pattern (grep -E). Exits 0 only when both hold.
#
#   tools/run-service-example.sh BUILD ADDRESS EXAMPLE PATTERN [ARGS...]
#   tools/run-service-example.sh build 127.0.0.241 commbox '^received from demo_member' 127.0.0.241
set -u
cd "$(dirname "$0")/.."
if [ $# -lt 4 ]; then
  echo "usage: run-service-example.sh BUILD ADDRESS EXAMPLE PATTERN [ARGS...]" >&2
  exit 2
fi
build=$1 address=$2 name=$3 pattern=$4
shift 4
case $address in
  127.*) ;;
  *) echo "run-service-example: $address is not a loopback address" >&2; exit 2 ;;
esac
emulator=$build/tools/service-emulator/service-emulator
example=$build/examples/$name
for program in "$emulator" "$example"; do
  [ -x "$program" ] || { echo "run-service-example: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Another run on this machine may still hold the address's ports: the
# emulator is started again until it binds (up to two minutes).
start_emulator() {
  "$emulator" --address "$address" --http-port 80 --https-port 443 --demo \
    >"$work/service.log" 2>"$work/emulator.err" &
  pid=$!
}
start_emulator
for _ in $(seq 1200); do
  grep -q '^serving on ' "$work/service.log" 2>/dev/null && break
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    sleep 0.1
    start_emulator
    continue
  fi
  sleep 0.1
done
if ! grep -q '^serving on ' "$work/service.log" 2>/dev/null; then
  echo "run-service-example: the service emulator did not start on $address:" >&2
  cat "$work/emulator.err" >&2
  exit 1
fi

echo "=== $name $*"
"$example" "$@" | tee "$work/example.out"
status=${PIPESTATUS[0]}
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=

if ! grep -Eq -- "$pattern" "$work/example.out"; then
  echo "run-service-example: no line of $name matched: $pattern" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
