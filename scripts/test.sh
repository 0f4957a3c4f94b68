#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; in CI (CI=true) or with --sanitize it then
# builds again with AddressSanitizer and UBSan and runs the tests there too, and in CI once more the
# threaded suites under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
phase_started=$SECONDS
phase() {
  echo "== $1 ($(( SECONDS - phase_started )) s since the start)"
}

phase "set-up and build"
"$root/scripts/setup.sh"
if [ "${CI:-}" = "true" ]; then
  # What the machine's packages are today, and what changed since the last run here: the first thing to
  # look at when a run fails that passed before with the same code.
  bash "$root/scripts/package-drift.sh" "$root/build/debian-packages.txt"
fi
phase "tests"
# Two tests a core: most of them wait on a simulator or a display server most of the time, and the
# resource slots keep the heavy ones within the machine (CMakeLists.txt).
jobs=$(( 2 * $(nproc) ))
ctest --test-dir "$root/build" --output-on-failure --timeout 600 -j "$jobs"

if [ "${CI:-}" = "true" ] || [ "${1:-}" = "--sanitize" ]; then
  phase "sanitizer build"
  "$root/scripts/setup.sh" --sanitize
  phase "tests under AddressSanitizer and UBSan"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -j "$jobs"
fi

if [ "${CI:-}" = "true" ]; then
  phase "threaded suites under ThreadSanitizer"
  "$root/scripts/tsan.sh"
  phase "the two programs alone"
  # As a distribution builds them: every optional part off, built, not tested. The plain build's flags and
  # the compiler cache make most of it a copy.
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true cmake -S "$root" -B "$root/build-minimal" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${launcher[@]}" \
    -DSTRIDO_BUILD_SIMULATORS=OFF -DSTRIDO_BUILD_TESTS=OFF -DSTRIDO_BUILD_BENCHMARKS=OFF \
    -DSTRIDO_BUILD_FUZZ_REPLAYS=OFF -DSTRIDO_BUILD_PACKAGING=OFF >/dev/null
  CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true \
    cmake --build "$root/build-minimal" --parallel "$(nproc)" --target stridorun stridorun-cli
fi
phase "done"
