#!/usr/bin/env bash
# Builds the libFuzzer programs with clang into build-fuzz/ and runs each target for a while. Not part of
# CI: CI replays the committed corpora (fuzz/corpus/NAME) as ordinary tests.
#   scripts/fuzz.sh                   every target for 180 seconds
#   scripts/fuzz.sh 600 web_answer    one target for 600 seconds
# Inputs that reach new code collect in build-fuzz/corpus/NAME; crashes, leaks, time-outs and
# out-of-memory inputs land in build-fuzz/findings/NAME. A finding is fixed and then committed to
# fuzz/corpus/NAME, so the replay keeps it fixed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-180}"
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(watch_reply firmware_file run_index hex_string settings_file web_answer set_cookie response_head redirect_policy zip_extract)
fi

"$root/scripts/setup.sh" --fuzz "${targets[@]/#/fuzz_}"
build="$root/build-fuzz"
status=0
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  echo "== $target for ${seconds}s"
  # The first folder takes the new inputs; the committed corpus is read only.
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
      "$build/corpus/$target" "$root/fuzz/corpus/$target" > "$build/findings/$target.log" 2>&1; then
    status=1
    echo "   FOUND something: see $build/findings/$target.log and $build/findings/$target/"
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)" "$build/findings/$target.log" | sed 's/^/   /'
done
exit $status
