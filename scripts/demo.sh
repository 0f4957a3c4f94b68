#!/usr/bin/env bash
# The main job end to end on this machine, with nothing attached: builds what is needed, starts the
# watch simulator and the web service simulator on loopback, points a throw-away settings folder at
# them, signs in, runs `stridorun-cli sync`, shows what the service received, and stops both.
#   scripts/demo.sh             the sync from the command line
#   scripts/demo.sh --desktop   the desktop window on the same simulators; without a display it runs in
#                               a virtual X server until the window hands over to the sync window
set -euo pipefail

desktop=false
[ "${1:-}" = "--desktop" ] && desktop=true

root=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${STRIDORUN_BIN:-}" ] || "$root/scripts/setup.sh"
bin="${STRIDORUN_BIN:-$root/build/bin}"

work=$(mktemp -d -t stridorun-demo.XXXXXX)
watch_pid=""
web_pid=""
app_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null && wait "$web_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill -- "-$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run"
export STRIDORUN_DEVICE_DIR="$work/devices"
# The simulator stands in for a watch, so the stand-in download agent may be sent to it; the password
# goes into the throw-away settings file rather than the desktop's keyring.
export STRIDORUN_ALLOW_STANDIN_AGENT=1
export STRIDORUN_NO_KEYRING=1
mkdir -p "$XDG_DATA_HOME/stridorun" "$XDG_RUNTIME_DIR" "$STRIDORUN_DEVICE_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

account="runner@example.com"
password="demo-password"

echo "== Starting the web service simulator on loopback"
# It hands out the build's own update-tool.zip, where there is one, as the tool update.
tool_archive=()
[ -f "$bin/../update-tool.zip" ] && tool_archive=(--tool-archive "$bin/../update-tool.zip")
"$bin/stridorun-websim" --port 0 --account "$account:$password" --state-file "$work/websim-state.json" \
  "${tool_archive[@]}" > "$work/websim.out" 2> "$work/websim.log" &
web_pid=$!
for _ in $(seq 1 100); do [ -s "$work/websim.out" ] && break; sleep 0.1; done
base_url=$(head -n 1 "$work/websim.out")
echo "   serving at $base_url"

echo "== Starting the watch simulator (runs 3, 7 and 12 marked for upload in its run index)"
"$bin/stridorun-watchsim" --device-dir "$STRIDORUN_DEVICE_DIR" --marked-b 3 7 12 \
  --state-file "$work/watchsim-state.json" > "$work/watchsim.out" 2> "$work/watchsim.log" &
watch_pid=$!
for _ in $(seq 1 100); do [ -L "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART" ] && break; sleep 0.1; done
echo "   plugged in as $(readlink "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART")"

# Engineering mode points the account and run servers at the simulator.
cat > "$XDG_DATA_HOME/stridorun/setting.plst" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>engineering</key><string>on</string>
  <key>strido-url</key><string>$base_url</string>
  <key>run-url</key><string>$base_url</string>
</dict>
</plist>
PLIST

echo "== stridorun-cli ports"
"$bin/stridorun-cli" ports
echo "== stridorun-cli info"
"$bin/stridorun-cli" info 2>/dev/null
echo "== stridorun-cli login --account $account"
printf '%s\n' "$password" | "$bin/stridorun-cli" login --account "$account" 2>/dev/null
if $desktop; then
  echo "== stridorun: the login window finds the watch, signs in with the remembered account"
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$bin/stridorun"
    exit 0
  fi
  echo "   (no display: in a virtual X server, stopped once the window hands over)"
  setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/stridorun" > "$work/desktop.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 600); do grep -q "Window hand-over" "$work/desktop.log" && break; sleep 0.1; done
  grep -E "Window on screen|preferredLang|Window hand-over" "$work/desktop.log" | sed 's/^/   /'
  grep -q "Window hand-over to StridoRunSyncWindowController" "$work/desktop.log" || { cat "$work/desktop.log"; exit 1; }
  exit 0
fi

echo "== stridorun-cli sync"
"$bin/stridorun-cli" sync 2> "$work/sync.log" || { cat "$work/sync.log"; exit 1; }

echo "== What the web service received"
kill "$web_pid"; wait "$web_pid" 2>/dev/null || true; web_pid=""
cat "$work/websim-state.json"; echo
echo "== What the watch was told"
kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
cat "$work/watchsim-state.json"; echo
echo "== Done"
