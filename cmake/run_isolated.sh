#!/bin/sh
# Test runner for tests that start programs under fixed names (the launcher and
# the client family), which the launcher looks for among all processes of the
# machine, and that serve the launcher's fixed test address on loopback. Where
# the system allows it, the test runs in namespaces of its own: a PID
# namespace with its own /proc (it sees only the programs it started, and
# everything it started ends with it) and, where `ip` can bring its loopback
# up, a network namespace (its fixed ports are its own). Elsewhere the test
# runs as it is, and CTest's resource lock keeps such tests of one run apart.
# The program finds what it got in VORA_ISOLATION ("pid net", "pid", unset).
net=""
command -v ip >/dev/null 2>&1 && net="--net"
for user in "" "--user --map-root-user"; do
  for n in $net ""; do
    opts="$user $n --pid --fork --mount-proc --kill-child"
    # shellcheck disable=SC2086,SC2016
    if unshare $opts sh -c '[ -z "$1" ] || ip link set lo up' sh "$n" 2>/dev/null; then
      exec unshare $opts sh -c '[ -z "$1" ] || ip link set lo up || exit 125
        VORA_ISOLATION="pid${1:+ net}"; export VORA_ISOLATION; shift; exec "$@"' sh "$n" "$@"
    fi
  done
done
exec "$@"
