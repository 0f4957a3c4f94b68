#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; in CI (CI=true) or with --sanitize it then
# builds again with AddressSanitizer and UBSan and runs the tests there too, and in CI once more the
# threaded suites under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
ctest --test-dir "$root/build" --output-on-failure --timeout 600 -j "$(nproc)"

if [ "${CI:-}" = "true" ] || [ "${1:-}" = "--sanitize" ]; then
  "$root/scripts/setup.sh" --sanitize
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -j "$(nproc)"
fi

if [ "${CI:-}" = "true" ]; then
  "$root/scripts/tsan.sh"
  # The two programs alone, as a distribution builds them: every optional part off, built, not tested.
  cmake -S "$root" -B "$root/build-minimal" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTRIDO_BUILD_SIMULATORS=OFF -DSTRIDO_BUILD_TESTS=OFF -DSTRIDO_BUILD_BENCHMARKS=OFF \
    -DSTRIDO_BUILD_FUZZ_REPLAYS=OFF -DSTRIDO_BUILD_PACKAGING=OFF >/dev/null
  cmake --build "$root/build-minimal" --parallel "$(nproc)" --target stridorun stridorun-cli
fi
