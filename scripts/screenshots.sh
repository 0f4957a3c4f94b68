#!/usr/bin/env bash
# Renders every window in every language and state into build/screenshots/ (1x and @2x), in a
# virtual X server, and again into build/screenshots/wayland/ in a Wayland session nobody sees (the
# @2x ones there at the compositor's own scale of 2), for review by eye. CTest runs the tool once
# (screenshots_show_their_states_*); this renders everything.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$root/build" ] || "$root/scripts/setup.sh"
cmake --build "$root/build" --target stridorun-screenshots
out="$root/build/screenshots"
rm -rf "$out"
# The tool brings each state about in a throw-away home of its own, against the watch and web service
# simulators it runs in its own process; it fails when a state shows nothing its window's others do not.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/bin/stridorun-screenshots" "$out"
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1920x1200x24" \
  "$root/build/bin/stridorun-screenshots" "$out" "@2x"
bash "$root/scripts/weston-run.sh" "$root/build/bin/stridorun-screenshots" "$out/wayland"
bash "$root/scripts/weston-run.sh" --scale 2 "$root/build/bin/stridorun-screenshots" "$out/wayland" "@2x"
