#!/bin/bash
# tools/run-device-example.sh fails a case when it should, so a passing
# example case means something: an unmatched output line, an unmatched
# emulator line, a failing example and bad arguments each fail it, a refusal
# the case asks for (--fails) passes only when it comes with its message, and
# the emulator is stopped after every run. Usage:
#   run_device_example_test.sh <source dir> <build dir> <simple-serial binary>
set -u
script=$1/tools/run-device-example.sh
build=$2
example=$3
address=127.0.0.239
target="TCP:$address[local_serial]"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  out: /' "$work/out" >&2; exit 1; }

# Each row: the status the script must end with, a text its output must hold,
# and its arguments (| between them).
cases=(
  "0|=== simple-serial|service|$address|^Received: 57 0D\$|$example|$target"
  "1|no line of the example matched|service|$address|^Received: 00\$|$example|$target"
  "1|simple-serial exited with 1|service|$address|^Received: |$example|TCP:$address[no_such]"
  "1|no line of the emulator matched|--emulator-saw|<command>00</command>|service|$address|^Received: |$example|$target"
  "2|not a loopback address|service|192.0.2.1|^Received: |$example|$target"
  "2|KIND is service, printer or none|modem|$address|^Received: |$example|$target"
  "0|usage: simple-serial|none|$address|^usage: simple-serial |$example|--help"
  "1|no line of the example matched|none|$address|^Received: |$example|--help"
  "0|unknown option --bogus|--fails|none|$address|^simple-serial: unknown option --bogus\$|$example|--bogus"
  "1|exited with 0, not with a refusal|--fails|none|$address|^usage|$example|--help"
  "1|stderr matched|--fails|none|$address|^nothing like this\$|$example|--bogus"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  want=${fields[0]} text=${fields[1]}
  args=("${fields[@]:2}")
  if [ "${args[0]}" = --emulator-saw ]; then
    args=(--emulator-saw "${args[1]}" "$build" "${args[@]:2}")
  elif [ "${args[0]}" = --fails ]; then
    args=(--fails "$build" "${args[@]:1}")
  else
    args=("$build" "${args[@]}")
  fi
  bash "$script" "${args[@]}" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq "$want" ] || fail "[$row] ended with $status, not $want"
  grep -qF -- "$text" "$work/out" || fail "[$row] said nothing of \"$text\""
  # Stopped with the script: nothing serves on the address any more.
  if (exec 3<>"/dev/tcp/$address/8009") 2>/dev/null; then
    fail "[$row] left the emulator running"
  fi
done
echo "every case ended as it should"
