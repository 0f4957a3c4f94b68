#!/usr/bin/env bash
# Renders every window in every language and state into build/screenshots/ (1x and @2x), in a
# virtual X server, for review by eye. Not a test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$root/build" ] || "$root/scripts/setup.sh"
cmake --build "$root/build" --target stridorun-screenshots
out="$root/build/screenshots"
rm -rf "$out"
work=$(mktemp -d -t stridorun-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" STRIDORUN_DEVICE_DIR="$work/devices"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/bin/stridorun-screenshots" "$out"
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1920x1200x24" "$root/build/bin/stridorun-screenshots" "$out" "@2x"
