#pragma once

#include "core/bytes.h"
#include "tools/watchsim/watch_simulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace strido::test {

// Whether every image of the firmware file stands in the watch's flash at its write address, as the
// file holds it; a failure names the first image that does not. A file that does not parse is never
// in the flash.
::testing::AssertionResult flashHoldsFirmware(const WatchSimulator& watch, const Bytes& firmwareFile);
// The same for a flash as WatchSimulator::flash() gives it.
::testing::AssertionResult flashHoldsFirmware(const std::map<std::uint32_t, Bytes>& flash, const Bytes& firmwareFile);

}  // namespace strido::test
