#!/bin/bash
# service-emulator run by a user without the privilege for ports below 1024
# (the client's fixed HTTP ports 80 and 443): it ends non-zero and says how to
# grant it, by sysctl or by a capability on the program. Run as root, it drops
# to the user "nobody" with setpriv; elsewhere, or where port 80 is open to
# every user, it is skipped (77). Usage: service_emulator_privilege.sh <service-emulator binary>
set -u
emulator=$(readlink -f "$1")
address=127.0.46.20
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not run as root, so it cannot drop to a user without the privilege"
command -v setpriv >/dev/null || skip "no setpriv"
start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
[ "$start" -gt 80 ] || skip "port 80 is open to every user here (ip_unprivileged_port_start=$start)"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all)
"${as_nobody[@]}" test -x "$emulator" || skip "user nobody cannot run $emulator"

out=$(timeout --kill-after=5 20 "${as_nobody[@]}" "$emulator" --address "$address" --demo 2>&1 </dev/null)
status=$?
fail() { echo "FAIL: $*" >&2; echo "$out" | sed 's/^/  out: /' >&2; exit 1; }
[ "$status" -ne 0 ] && [ "$status" -lt 124 ] || fail "exited with $status, not with a refusal"
for want in "service-emulator: $address:80: Permission denied" \
            'sysctl net.ipv4.ip_unprivileged_port_start=80' \
            "setcap cap_net_bind_service=+ep $emulator"; do
  grep -qF -- "$want" <<<"$out" || fail "says nothing of \"$want\""
done
echo "the refusal says how to grant the port"
