#!/usr/bin/env bash
# The main job end to end on this machine, with nothing attached: builds what is needed, starts the
# watch simulator and the web service simulator on loopback, points a throw-away settings folder at
# them, signs in, runs `stridorun-cli sync`, sums up what the simulators saw, and stops both. One line a
# stage: apt's and the build's output and every command's diagnostics go to a log file it names
# (STRIDORUN_DEMO_LOG, by default $TMPDIR/stridorun-demo.log), whose tail is shown when a stage fails.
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

# The build's last "[done/total]" step in the log.
build_step() { grep -o '\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 | tr -d '[]' || true; }

# Installs what is missing and builds, one line for each; on a terminal the build's line counts its
# steps as they go.
prepare() {
  echo "== Preparing (apt's and the build's output go to $log)"
  "$root/scripts/setup.sh" >> "$log" 2>&1 &
  local pid=$! installing=false step="" shown=""
  while kill -0 "$pid" 2>/dev/null; do
    if ! $installing && grep -q '^Installing: ' "$log"; then
      installing=true
      echo "   installing packages: $(grep -m 1 '^Installing: ' "$log" | cut -c 13-)"
    fi
    step=$(build_step)
    if $tty && [ -n "$step" ] && [ "$step" != "$shown" ]; then
      printf '\r   building: step %s' "$step"
      shown=$step
    fi
    sleep 0.3
  done
  local status=0
  wait "$pid" || status=$?
  $tty && printf '\r\033[K'
  [ "$status" -eq 0 ] || fail "installing or building (exit status $status)"
  step=$(build_step)
  if [ -z "$step" ]; then
    echo "   building: up to date"
  else
    echo "   building: ${step#*/} steps done"
  fi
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
  "${tool_archive[@]}" > "$work/websim.out" 2>> "$log" &
web_pid=$!
for _ in $(seq 1 100); do [ -s "$work/websim.out" ] && break; sleep 0.1; done
base_url=$(head -n 1 "$work/websim.out")
[ -n "$base_url" ] || fail "the web service simulator did not start"
echo "   web service at $base_url"

"$bin/stridorun-watchsim" --device-dir "$STRIDORUN_DEVICE_DIR" --marked-b 3 7 12 \
  --state-file "$work/watchsim-state.json" > "$work/watchsim.out" 2>> "$log" &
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

# Each command on a line of its own, then its own words and progress bar; its diagnostics go to the log.
# Without a terminal the bar is a line every 10 %; only its first and last are kept.
cli() {
  echo "\$ stridorun-cli $*"
  if $tty; then
    "$bin/stridorun-cli" "$@" 2>> "$log" || fail "stridorun-cli $1 (exit status $?)"
  else
    { "$bin/stridorun-cli" "$@" 2>> "$log" || fail "stridorun-cli $1 (exit status $?)"; } | grep -v -E ': [1-9]0%$'
  fi
}
# The set-up check, told in one line; a problem is shown whole.
echo "\$ stridorun-cli doctor"
"$bin/stridorun-cli" doctor --json 2>> "$log" > "$work/doctor.json" || true
python3 - "$work/doctor.json" <<'DOCTOR' || fail "stridorun-cli doctor"
import json, sys
checks = json.load(open(sys.argv[1]))["checks"]
count = {s: sum(c["status"] == s for c in checks) for s in ("ok", "note", "problem")}
notes = ", ".join(c["check"] for c in checks if c["status"] == "note")
print(f"{len(checks)} checks: {count['ok']} ok, {count['problem']} problems, {count['note']} notes"
      + (f" ({notes})" if notes else ""))
for c in checks:
    if c["status"] == "problem":
        print(f"  {c['check']}: {c['text']}\n    mend: {c['mend']}")
DOCTOR
cli info
printf '%s\n' "$password" | cli login --account "$account"
if $desktop; then
  # The desktop program runs from an install of its own in a throw-away prefix that the user owns, so
  # the update replaces that folder without asking for rights and never touches the system's programs.
  [ -f "$bin/../update-tool.zip" ] || fail "no update-tool.zip beside $bin: build the update_tool_zip target"
  app="$work/prefix/StridoRun.app"
  mkdir -p "$work/prefix"
  unzip -q "$bin/../update-tool.zip" -d "$work/prefix"
  # Marks the old install: the update swaps in a whole new folder, so the mark goes with the old one.
  touch "$app/installed-by-the-demo"
  echo "== The desktop program: its login window finds the watch, is offered 9.9.9"
  echo "   it runs from a throw-away install, $work/prefix"

  # The started program is the only one whose file is the new install's; the old one's file is gone.
  find_new_program() {
    local exe pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      [ "$exe" = "$app/bin/stridorun" ] && [ "$pid" != "$app_pid" ] && { echo "$pid"; return 0; }
    done
    return 1
  }
  # The desktop program's own lines join the log, whose tail is shown.
  desktop_fail() {
    cat "$work/desktop.log" >> "$log" 2>/dev/null || true
    fail "$1"
  }
  report_new_program() {
    for _ in $(seq 1 100); do new_app_pid=$(find_new_program) && break; sleep 0.1; done
    [ -n "$new_app_pid" ] || desktop_fail "the new program did not start"
    [ ! -e "$app/installed-by-the-demo" ] || desktop_fail "the old install is still in place"
    echo "   the new version replaced the old folder and started (process $new_app_pid)"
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
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2>> "$log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
  "$app/bin/stridorun" > "$work/desktop.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 300); do grep -q "Window on screen" "$work/desktop.log" && break; sleep 0.1; done
  # The offer shows once the tool check is answered; Return presses its first button, "update".
  for _ in $(seq 1 300); do grep -q "of the tool offered" "$work/desktop.log" && break; sleep 0.1; done
  grep -q "of the tool offered" "$work/desktop.log" || desktop_fail "no update was offered"
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1)
  xdotool windowfocus --sync "$window" key Return
  for _ in $(seq 1 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  grep -E "Window on screen|Window hand-over|installed|Could not" "$work/desktop.log" |
    sed -e "s|$work/prefix/||" -e 's/^/   /'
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
runs = lambda numbers: ", ".join(str(n) for n in numbers) or "none"
print(f"   upload: {upload['fileName']} for {upload['account']}, {upload['archiveSize']} bytes, "
      f"answered {upload['status']}")
print(f"   runs the service inserted: {runs(upload['insertedRuns'])}")
print("   run index written back to the watch: "
      + (runs(watch.get("runIndex", [])) if watch["runIndexWritten"] else "no"))
print(f"   watch: {watch['blocksServed']} blocks read, "
      + ("left in its boot loader" if watch["inBootLoader"] else "back in its firmware"))
SUMMARY
echo "== Done (the log: $log)"
