#!/usr/bin/env bash
# The desktop program answers --help and refuses an unknown option before its window toolkit starts, so
# both work on a machine without a display (the toolkit aborts there), as --version does.
set -u
app=$1
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" "$@"; }

out=$(run --help 2>&1); status=$?
[ "$status" -eq 0 ] || { echo "--help ended with status $status: $out"; exit 1; }
grep -q "^Usage: stridorun" <<<"$out" || { echo "--help printed: $out"; exit 1; }

err=$(run --frobnicate 2>&1 >/dev/null); status=$?
[ "$status" -eq 2 ] || { echo "an unknown option ended with status $status: $err"; exit 1; }
grep -q 'unknown argument "--frobnicate"' <<<"$err" || { echo "an unknown option said: $err"; exit 1; }

version=$(run --version); status=$?
[ "$status" -eq 0 ] && grep -q "^stridorun [0-9]" <<<"$version" || { echo "--version: $status $version"; exit 1; }
echo "ok"
