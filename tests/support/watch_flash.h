#pragma once

#include "core/bytes.h"
#include "tools/watchsim/watch_simulator.h"

#include <gtest/gtest.h>

namespace strido::test {

// Whether every image of the firmware file stands in the watch's flash at its write address, as the
// file holds it; a failure names the first image that does not. A file that does not parse is never
// in the flash.
::testing::AssertionResult flashHoldsFirmware(const WatchSimulator& watch, const Bytes& firmwareFile);

}  // namespace strido::test
