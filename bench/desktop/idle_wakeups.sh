#!/usr/bin/env bash
# How often the idle desktop program wakes up: stridorun signed in at its sync window with the simulated
# watch plugged in and quiet, and beside it a Qt widgets hello-world. Counts each thread's voluntary
# context switches (/proc/PID/task/*/status) over the same span and prints them per thread.
#   bash bench/desktop/idle_wakeups.sh [build/bin] [seconds, default 30]
# Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
set -euo pipefail

bin="$(cd "${1:-build/bin}" && pwd)"
span="${2:-30}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
work="$(mktemp -d /tmp/strido-idle-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" STRIDORUN_DEVICE_DIR="$work/devices"
export STRIDORUN_NO_KEYRING=1 LANGUAGE=en
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_DATA_HOME/stridorun" "$XDG_RUNTIME_DIR" "$STRIDORUN_DEVICE_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

account="runner@example.com"
password="idle-password"
"$bin/stridorun-websim" --port 0 --account "$account:$password" > "$work/websim.out" 2> "$work/websim.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/websim.out" ] && break; sleep 0.1; done
base_url=$(head -n 1 "$work/websim.out")
"$bin/stridorun-watchsim" --device-dir "$STRIDORUN_DEVICE_DIR" > "$work/watchsim.out" 2> "$work/watchsim.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -L "$STRIDORUN_DEVICE_DIR/SLAB_USBtoUART" ] && break; sleep 0.1; done
cat > "$XDG_DATA_HOME/stridorun/setting.plst" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>engineering</key><string>on</string>
  <key>strido-url</key><string>$base_url</string>
  <key>run-url</key><string>$base_url</string>
</dict></plist>
PLIST
# Remembered, so the program signs in by itself and opens the sync window.
printf '%s\n' "$password" | "$bin/stridorun-cli" login --account "$account" > /dev/null 2>&1

# Prints "tid name voluntary" for every thread of a process.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(tr ' ' '_' < "$task/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")"
  done 2>/dev/null
}

# Counts the wake-ups of a running process over the span, per thread.
measure() {
  local name="$1" pid="$2"
  switches "$pid" > "$work/before"
  sleep "$span"
  switches "$pid" > "$work/after"
  echo "$name (pid $pid), voluntary context switches over ${span} s:"
  awk -v span="$span" '
    NR == FNR { before[$1] = $3; next }
    { gained = $3 - ($1 in before ? before[$1] : 0); total += gained
      printf "  %-8s %-18s %6d  (%.2f/s)\n", $1, $2, gained, gained / span }
    END { printf "  all threads                 %6d  (%.2f/s)\n", total, total / span }' "$work/before" "$work/after"
}

"$bin/stridorun" > "$work/stridorun.out" 2>&1 &
app=$!
pids+=("$app")
log="$XDG_DATA_HOME/stridorun/stridorun.log"
for _ in $(seq 1 600); do
  grep -qs "Loading window StridoRunSyncWindowController" "$log" "$work/stridorun.out" && break
  sleep 0.1
done
grep -qs "Loading window StridoRunSyncWindowController" "$log" "$work/stridorun.out" || {
  echo "stridorun never reached its sync window:"; tail -20 "$work/stridorun.out"; exit 1; }
# The sync window reads the watch's memory once; the program is idle after that.
sleep 5
measure "stridorun at the sync window" "$app"

"$bin/bench_qt_hello" > /dev/null 2>&1 &
hello=$!
pids+=("$hello")
sleep 3
measure "Qt widgets hello-world" "$hello"
