#!/usr/bin/env bash
# Runs a command with the facilities the system tests need: a private D-Bus session (for the
# keyring and the file manager), and a virtual display when there is none. Each facility that
# cannot start is left out; the tests that need it then say so and skip.
set -uo pipefail

cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    if [[ -e /tmp/.X11-unix/X$n ]]; then
      export DISPLAY=":$n"
      cleanup+=("kill $pid 2>/dev/null")
    fi
    break
  done
fi

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
status=$?
exit $status
