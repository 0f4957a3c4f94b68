#!/usr/bin/env bash
# The main job end to end on this machine, with nothing attached: builds what is needed, starts the
# watch simulator and the web service simulator on loopback, points a throw-away settings folder at
# them, signs in, runs `stridorun-cli sync`, shows what the service received, and stops both.
#   scripts/demo.sh             the sync from the command line
#   scripts/demo.sh --desktop   the desktop program on the same simulators, installed into a throw-away
#                               prefix, with a newer version of itself on offer: accepting it downloads
#                               the new program, installs it over the throw-away one and starts it.
#                               Without a display it runs in a virtual X server and accepts the offer
#                               itself (xdotool presses Return on the offer).
set -euo pipefail

desktop=false
[ "${1:-}" = "--desktop" ] && desktop=true

root=$(cd "$(dirname "$0")/.." && pwd)
bin="${STRIDORUN_BIN:-$root/build/bin}"
# apt's and the build's output, and each command's diagnostics, go here; a failed stage shows its tail.
log="${STRIDORUN_DEMO_LOG:-${TMPDIR:-/tmp}/stridorun-demo.log}"
: > "$log"
tty=false
[ -t 1 ] && tty=true

fail() {
  echo "   failed: $1"
  echo "   the last lines of $log:"
  tail -n 15 "$log" | sed 's/^/   | /'
  exit 1
}

# Installs what is missing and builds, one line for each: the build's line counts its steps as it goes.
prepare() {
  echo "== Preparing (apt's and the build's output: $log)"
  "$root/scripts/setup.sh" >> "$log" 2>&1 &
  local pid=$! installing=false step="" last=""
  while kill -0 "$pid" 2>/dev/null; do
    if ! $installing && grep -q '^Installing: ' "$log"; then
      installing=true
      echo "   installing packages: $(grep -m 1 '^Installing: ' "$log" | cut -c 13-)"
    fi
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 || true)
    if $tty && [ -n "$step" ] && [ "$step" != "$last" ]; then
      printf '\r   building: step %s' "${step//[\[\]]/}"
      last=$step
    fi
    sleep 0.3
  done
  if ! wait "$pid"; then
    $tty && [ -n "$last" ] && echo
    fail "the build"
  fi
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 || true)
  if [ -z "$step" ]; then
    $tty && printf '\r'
    echo "   building: nothing to do, up to date"
  else
    printf '%s   building: %s steps done\n' "$($tty && printf '\r')" "${step//[\[\]]/}"
    $tty && printf '\033[K'
  fi
  return 0
}
[ -n "${STRIDORUN_BIN:-}" ] || prepare

work=$(mktemp -d -t stridorun-demo.XXXXXX)
watch_pid=""
web_pid=""
app_pid=""
new_app_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null && wait "$web_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$new_app_pid" ] && kill "$new_app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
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

echo "== Starting the simulators"
# It hands out the build's own update-tool.zip, where there is one, as the tool update; the desktop demo
# has it offered as a newer version.
tool_archive=()
[ -f "$bin/../update-tool.zip" ] && tool_archive=(--tool-archive "$bin/../update-tool.zip")
$desktop && tool_archive+=(--tool-version 9.9.9)
"$bin/stridorun-websim" --port 0 --account "$account:$password" --state-file "$work/websim-state.json" \
  "${tool_archive[@]}" > "$work/websim.out" 2> "$work/websim.log" &
web_pid=$!
for _ in $(seq 1 100); do [ -s "$work/websim.out" ] && break; sleep 0.1; done
base_url=$(head -n 1 "$work/websim.out")
[ -n "$base_url" ] || fail "the web service simulator did not start"
echo "   web service at $base_url"

"$bin/stridorun-watchsim" --device-dir "$STRIDORUN_DEVICE_DIR" --marked-b 3 7 12 \
  --state-file "$work/watchsim-state.json" > "$work/watchsim.out" 2> "$work/watchsim.log" &
watch_pid=$!
for _ in $(seq 1 100); do [ -L "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART" ] && break; sleep 0.1; done
[ -L "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART" ] || fail "the watch simulator did not plug in"
echo "   watch on $(readlink "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART"), runs 3, 7 and 12 marked for upload"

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

# Each command on a line of its own; its own words and progress bar follow, its diagnostics go to the log.
cli() {
  echo "\$ stridorun-cli $*"
  "$bin/stridorun-cli" "$@" 2>> "$log" | sed 's/^/  /' || fail "stridorun-cli $1"
}
cli doctor | grep -E 'PROBLEM|Watch port|Download agent|Server' || true
cli info
printf '%s\n' "$password" | cli login --account "$account"
if $desktop; then
  # The desktop program runs from an install of its own in a throw-away prefix that the user owns, so
  # the update replaces that folder without asking for rights and never touches the system's programs.
  [ -f "$bin/../update-tool.zip" ] || { echo "no update-tool.zip beside $bin: build the update_tool_zip target"; exit 1; }
  app="$work/prefix/StridoRun.app"
  mkdir -p "$work/prefix"
  unzip -q "$bin/../update-tool.zip" -d "$work/prefix"
  # Marks the old install: the update swaps in a whole new folder, so the mark goes with the old one.
  touch "$app/installed-by-the-demo"
  echo "== stridorun from $app: the login window finds the watch and offers version 9.9.9"

  # The started program is the only one whose file is the new install's; the old one's file is gone.
  find_new_program() {
    local exe pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      [ "$exe" = "$app/bin/stridorun" ] && [ "$pid" != "$app_pid" ] && { echo "$pid"; return 0; }
    done
    return 1
  }
  report_new_program() {
    for _ in $(seq 1 100); do new_app_pid=$(find_new_program) && break; sleep 0.1; done
    [ -n "$new_app_pid" ] || { echo "   the new program did not start"; cat "$work/desktop.log" 2>/dev/null; exit 1; }
    [ ! -e "$app/installed-by-the-demo" ] || { echo "   the old install is still in place"; exit 1; }
    echo "   installed into $app (the old folder was swapped out) and started as process $new_app_pid"
  }

  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "   accept the update; the new program starts a few seconds after this one quits"
    "$app/bin/stridorun"
    [ -e "$app/installed-by-the-demo" ] && { echo "   the update was not accepted; nothing was installed"; exit 0; }
    report_new_program
    echo "   close it to end the demo"
    while kill -0 "$new_app_pid" 2>/dev/null; do sleep 0.5; done
    new_app_pid=""
    exit 0
  fi

  echo "   (no display: in a virtual X server; xdotool accepts the offer)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
  "$app/bin/stridorun" > "$work/desktop.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 300); do grep -q "Window on screen" "$work/desktop.log" && break; sleep 0.1; done
  # The offer shows once the tool check is answered; Return presses its first button, "update".
  for _ in $(seq 1 300); do grep -q "of the tool offered" "$work/desktop.log" && break; sleep 0.1; done
  grep -q "of the tool offered" "$work/desktop.log" || { cat "$work/desktop.log"; exit 1; }
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1)
  xdotool windowfocus --sync "$window" key Return
  for _ in $(seq 1 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  grep -E "Window on screen|Window hand-over|installed|Could not" "$work/desktop.log" | sed 's/^/   /'
  report_new_program
  for _ in $(seq 1 300); do [ "$(grep -c "Window on screen" "$work/desktop.log")" -ge 3 ] && break; sleep 0.1; done
  grep -E "Window on screen" "$work/desktop.log" | tail -n 1 | sed 's/^/   new program: /'
  exit 0
fi

cli sync

echo "== What the simulators saw"
kill "$web_pid"; wait "$web_pid" 2>/dev/null || true; web_pid=""
kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
python3 - "$work/websim-state.json" "$work/watchsim-state.json" <<'SUMMARY' || fail "reading the simulators' state files"
import json, sys
web = json.load(open(sys.argv[1]))
watch = json.load(open(sys.argv[2]))
upload = web["lastUpload"]
print(f"   web service: {web['uploads']} upload of {upload['fileName']} ({upload['archiveSize']} bytes packed, "
      f"{upload['dlBinSize']} unpacked) for {upload['account']}, status {upload['status']}")
print(f"   runs inserted: {upload['inserted']} ({', '.join(str(r) for r in upload['insertedRuns']) or 'none'})")
index = watch.get("runIndex")
print(f"   watch: {watch['blocksServed']} blocks read; run index written back: "
      + (f"{len(index)} entries" if watch["runIndexWritten"] else "no"))
print("   watch now: " + ("in its boot loader" if watch["inBootLoader"] else "running its firmware again"))
SUMMARY
echo "== Done (the log: $log)"
