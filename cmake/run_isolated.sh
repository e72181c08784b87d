#!/bin/sh
# Test runner for tests that start programs under fixed names (the launcher and
# the client family), which the launcher looks for among all processes of the
# machine. Where the system allows it, the test runs in a PID namespace of its
# own with its own /proc, so that it sees only the programs it started, other
# test runs on the machine cannot disturb it, and everything it started ends
# with it. Elsewhere the test runs as it is (CTest's resource lock then keeps
# such tests of one run apart).
for mode in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086
  if unshare $mode --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    exec unshare $mode --pid --fork --mount-proc --kill-child "$@"
  fi
done
exec "$@"
