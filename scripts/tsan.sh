#!/usr/bin/env bash
# Builds the serial, HTTP, device and web suites with ThreadSanitizer into build-tsan/ and runs them through
# CTest: the serial read loop and modem-line poll, and the network thread, each against the main thread,
# alone and under the watch manager and the web client.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --thread serial_tests http_tests device_tests web_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan_suppressions.txt ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 900 -j "$(( 2 * $(nproc) ))"
