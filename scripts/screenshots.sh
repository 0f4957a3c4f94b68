#!/usr/bin/env bash
# Renders every window in every language and state into build/screenshots/ (1x and @2x), in a
# virtual X server, and again into build/screenshots/wayland/ in a Wayland session nobody sees (the
# @2x ones there at the compositor's own scale of 2), for review by eye. Not a test.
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
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/bin/stridorun-screenshots" "$out"
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1920x1200x24" \
  "$root/build/bin/stridorun-screenshots" "$out" "@2x"
bash "$root/scripts/weston-run.sh" "$root/build/bin/stridorun-screenshots" "$out/wayland"
bash "$root/scripts/weston-run.sh" --scale 2 "$root/build/bin/stridorun-screenshots" "$out/wayland" "@2x"
