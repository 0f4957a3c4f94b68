#!/bin/sh
# Runs a test program inside a private D-Bus session with a fresh, unlocked gnome-keyring serving the
# Secret Service, so keyring tests never touch the user's own keyring. When the daemon cannot run here the
# program still runs, told why, and its keyring tests skip themselves.
set -u

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    STRIDORUN_KEYRING_SANDBOX=unavailable \
    STRIDORUN_KEYRING_SKIP_REASON="dbus-run-session or gnome-keyring-daemon is not installed" \
        exec "$@"
fi

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT INT TERM
mkdir -p "$sandbox/home" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_DATA_HOME="$sandbox/home/.local/share"
unset DBUS_SESSION_BUS_ADDRESS STRIDORUN_NO_KEYRING

dbus-run-session -- sh -c '
    if printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
        export STRIDORUN_KEYRING_SANDBOX=1
    else
        export STRIDORUN_KEYRING_SANDBOX=unavailable
        export STRIDORUN_KEYRING_SKIP_REASON="gnome-keyring-daemon did not start in the private session"
    fi
    exec "$@"
' sh "$@"
