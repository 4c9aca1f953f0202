#!/usr/bin/env bash
# Runs one device example against an emulator of its own: starts the emulator
# as a process on a loopback address, waits until it serves, runs the example
# with its arguments, and stops the emulator again whatever happened. Passes
# when the example exits 0 and a line of its output matches EXPECTED (an
# extended regular expression, as grep -E takes it), and with --emulator-saw
# when a line of the emulator's account matches that one too. With --fails
# the example must exit non-zero instead (a refused command line, say) and
# EXPECTED must match a line of its stderr.
#
#   tools/run-device-example.sh [--emulator-saw REGEX] [--fails] BUILD KIND ADDRESS EXPECTED EXAMPLE [ARG...]
#
# KIND picks the emulator:
#   service   service-emulator --demo, HTTP on 80 and HTTPS on 443 (the
#             client's fixed ports: the address must be free for them)
#   printer   printer-emulator --profile hybrid --auto-insert (a printer with
#             its customer display, for direct targets)
#   none      no emulator (--help, a refused option); ADDRESS is not used
# e.g. tools/run-device-example.sh build service 127.0.0.9 '^Scanned: [0-9]{13}$' \
#        build/examples/barcode-scanner 127.0.0.9
set -u
saw=
fails=
while [ $# -gt 0 ]; do
  case "$1" in
    --emulator-saw) [ $# -ge 2 ] || break; saw=$2; shift 2 ;;
    --fails) fails=1; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 5 ]; then
  sed -n '2,20s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
build=$1 kind=$2 address=$3 expected=$4 example=$5
shift 5
case "$address" in
  127.*) ;;
  *) echo "run-device-example: $address is not a loopback address" >&2; exit 2 ;;
esac
case "$kind" in
  service)
    emulator=$build/tools/service-emulator/service-emulator
    emulator_args=(--address "$address" --demo --http-port 80 --https-port 443)
    ready='^serving on '
    ;;
  printer)
    emulator=$build/tools/printer-emulator/printer-emulator
    emulator_args=(--address "$address" --profile hybrid --auto-insert)
    ready='^printer-emulator on '
    ;;
  none)
    emulator=
    ;;
  *) echo "run-device-example: KIND is service, printer or none, not \"$kind\"" >&2; exit 2 ;;
esac
for program in ${emulator:+"$emulator"} "$example"; do
  [ -x "$program" ] || { echo "run-device-example: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
stop_emulator() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  # It ends on SIGTERM; one that hangs is not left behind.
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Another run on this machine may still hold the address's ports: the
# emulator is started again until it serves (up to two minutes).
start_emulator() {
  "$emulator" "${emulator_args[@]}" </dev/null >"$work/emulator.out" 2>"$work/emulator.err" &
  pid=$!
}
if [ -n "$emulator" ]; then
  start_emulator
  for _ in $(seq 1200); do
    grep -Eq "$ready" "$work/emulator.out" 2>/dev/null && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      sleep 0.1
      start_emulator
      continue
    fi
    sleep 0.1
  done
  if ! grep -Eq "$ready" "$work/emulator.out" 2>/dev/null; then
    echo "run-device-example: the $kind emulator did not start on $address:" >&2
    cat "$work/emulator.err" >&2
    exit 1
  fi
else
  : >"$work/emulator.out"
  : >"$work/emulator.err"
fi

echo "=== $(basename "$example") $*"
# The example bounds its own waits; this only keeps a hung one from hanging CI.
timeout --kill-after=5 120 "$example" "$@" >"$work/example.out" 2>"$work/example.err"
status=$?
cat "$work/example.out"
cat "$work/example.err" >&2
stop_emulator

if [ -n "$fails" ]; then
  if [ "$status" -eq 0 ] || [ "$status" -ge 124 ]; then
    echo "run-device-example: $(basename "$example") exited with $status, not with a refusal" >&2
    status=1
  elif ! grep -Eq -- "$expected" "$work/example.err"; then
    echo "run-device-example: no line of the example's stderr matched \"$expected\"" >&2
    status=1
  else
    status=0
  fi
elif [ "$status" -ne 0 ]; then
  echo "run-device-example: $(basename "$example") exited with $status" >&2
elif ! grep -Eq -- "$expected" "$work/example.out"; then
  echo "run-device-example: no line of the example matched \"$expected\"" >&2
  status=1
elif [ -n "$saw" ] && ! grep -Eq -- "$saw" "$work/emulator.out"; then
  echo "run-device-example: no line of the emulator matched \"$saw\"" >&2
  status=1
fi
if [ "$status" -ne 0 ] && [ -n "$emulator" ]; then
  echo "=== what the emulator saw" >&2
  tail -n 60 "$work/emulator.out" >&2
  cat "$work/emulator.err" >&2
fi
exit "$status"
