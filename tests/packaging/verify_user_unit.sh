#!/bin/sh
# systemd's own check of the plug-in sync service, as the package installs it but running the build's
# program. Any complaint fails the test, warnings included (systemd only warns about a dependency it
# cannot add). Exits 77 (skipped) only when systemd-analyze is missing or cannot start its manager.
#   verify_user_unit.sh SOURCE_DIR CLI_PROGRAM
set -u
source_dir=$1
cli=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The user manager that systemd-analyze starts for the check wants a runtime folder of its own.
mkdir -m 0700 "$scratch/run"
unit="$scratch/stridorun-sync.service"
sed "s|@STRIDO_CLI@|$cli|" "$source_dir/resources/systemd/stridorun-sync.service.in" > "$unit"
# The manual page is not installed in a build tree.
output=$(XDG_RUNTIME_DIR="$scratch/run" systemd-analyze --user verify --man=no "$unit" 2>&1)
status=$?
case "$output" in
  *"Failed to initialize manager"*) echo "systemd-analyze cannot run here: $output"; exit 77 ;;
esac
if [ $status -ne 0 ] || [ -n "$output" ]; then
  echo "systemd-analyze verify: status $status"
  echo "$output"
  exit 1
fi
grep -q '^ExecStart=.* sync --plugged-in$' "$unit"
