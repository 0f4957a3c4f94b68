#!/usr/bin/env bash
# Builds the serial, HTTP, device and web tests with ThreadSanitizer into build-tsan/ and runs them: the
# serial read loop and modem-line poll, and the network thread, each against the main thread, alone and
# under the watch manager and the web client.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --thread serial_tests http_tests device_tests web_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for suite in serial_tests http_tests device_tests web_tests; do
  echo "== $suite"
  # The HTTP tests start their servers in-process; every test runs as it does under CTest.
  "$root/build-tsan/bin/$suite" --gtest_brief=1 || status=1
done
exit $status
