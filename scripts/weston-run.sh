#!/usr/bin/env bash
# Runs a command in a Wayland session nobody sees, as xvfb-run does for X11:
#   scripts/weston-run.sh [--size WIDTHxHEIGHT] [--scale N] COMMAND [ARG ...]
# Starts the weston compositor on a private runtime folder, waits for its socket, runs the command on
# the Qt Wayland platform, then stops the compositor and removes the folder. The command's exit status
# is the script's.
#
# weston draws into a window of a virtual X server (its X11 back end, started here through xvfb-run):
# unlike its headless back end, that gives the session a seat with a keyboard and a pointer, so the
# compositor activates windows and hands them the keyboard focus, which typing in a field needs.
set -euo pipefail

width=1280 height=1024 scale=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --size) width=${2%x*}; height=${2#*x}; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--size WxH] [--scale N] COMMAND [ARG ...]" >&2; exit 2; }
command -v weston >/dev/null || { echo "weston is not installed (scripts/setup.sh installs it)" >&2; exit 2; }

# First into a virtual X server of the output's size in pixels.
if [ -z "${STRIDO_WESTON_X_SERVER:-}" ]; then
  export STRIDO_WESTON_X_SERVER=1
  exec xvfb-run -a -s "-screen 0 $((width * scale))x$((height * scale))x24" "$0" "${args[@]}"
fi

runtime=$(mktemp -d -t strido-wayland.XXXXXX)
chmod 700 "$runtime"
weston_pid=
cleanup() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# A bare desktop shell: no panel, no on-screen keyboard, no screen lock; the test is its only client.
cat >"$runtime/weston.ini" <<INI
[core]
idle-time=0
[shell]
panel-position=none
locking=false
background-color=0xff404040
[input-method]
path=/bin/true
INI

socket=wayland-strido
XDG_RUNTIME_DIR="$runtime" weston --backend=x11-backend.so --use-pixman --socket="$socket" \
  --width="$width" --height="$height" --scale="$scale" \
  --config="$runtime/weston.ini" --log="$runtime/weston.log" &
weston_pid=$!
for _ in $(seq 1 400); do
  [ -S "$runtime/$socket" ] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then
    echo "weston did not start:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  sleep 0.05
done
[ -S "$runtime/$socket" ] || { echo "weston's socket never appeared" >&2; cat "$runtime/weston.log" >&2; exit 1; }

# WAYLAND_DISPLAY names the socket by its full path, so a command that points XDG_RUNTIME_DIR at a
# folder of its own still finds the compositor; without DISPLAY nothing can fall back to X11.
status=0
env -u DISPLAY -u XAUTHORITY -u STRIDO_WESTON_X_SERVER XDG_RUNTIME_DIR="$runtime" \
  WAYLAND_DISPLAY="$runtime/$socket" QT_QPA_PLATFORM=wayland "$@" || status=$?
exit "$status"
