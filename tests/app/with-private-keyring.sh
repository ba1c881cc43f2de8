#!/bin/sh
# Runs a test against the real keyring (gnome-keyring, unlocked) in a D-Bus
# session of its own, with a private home: it never sees the user's keyring.
set -eu
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config"
unset DISPLAY XDG_DATA_HOME
dbus-run-session -- sh -c 'echo -n halden-test | gnome-keyring-daemon --unlock >/dev/null 2>&1; exec "$@"' sh "$@"
