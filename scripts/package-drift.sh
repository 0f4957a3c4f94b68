#!/usr/bin/env bash
# Prints the versions of the Debian packages scripts/setup.sh installs, then every package that changed,
# came or went since the last run on this machine (the record kept under ~/.cache/stridorun):
#   scripts/package-drift.sh build/debian-packages.txt
set -euo pipefail

record=$1
root=$(cd "$(dirname "$0")/.." && pwd)
kept="${XDG_CACHE_HOME:-$HOME/.cache}/stridorun/debian-packages.txt"

# The names setup.sh lists, one per line, from its packages=( ... ) block.
named=$(sed -n '/^packages=(/,/^)/p' "$root/scripts/setup.sh" | tr -s ' ()' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | grep -v '^packages$' || true)
echo "Debian packages (scripts/setup.sh's list; all of them in $record):"
while read -r name; do
  [ -n "$name" ] || continue
  version=$(awk -v p="$name" '$1 == p || $1 ~ "^" p ":" { print $2; exit }' "$record")
  printf '  %-28s %s\n' "$name" "${version:-not installed}"
done <<<"$named"

if [ -f "$kept" ]; then
  changes=$(diff "$kept" "$record" | grep -E '^[<>]' || true)
  if [ -n "$changes" ]; then
    echo "Changed since the last run on this machine (< before, > now):"
    echo "$changes" | sed 's/^/  /'
  else
    echo "No package changed since the last run on this machine."
  fi
else
  echo "No earlier record on this machine to compare with."
fi
mkdir -p "$(dirname "$kept")"
cp "$record" "$kept"
