#pragma once

#include <termios.h>

namespace strido {

// The line properties of a port, as they go into the terminal attributes.
struct LineSettings {
    unsigned long baudRate = 19200;
    unsigned numberOfStopBits = 1;
    bool echo = false;
    unsigned parity = 0;  // 0 none, 1 odd, 2 even
    bool rtsCtsFlowControl = false;
};

// The termios speed constant for a rate in bits per second; false for a rate the terminal layer has
// no constant for.
bool speedForBaudRate(unsigned long rate, speed_t& speed);

// Turns attributes read from the device into a raw 8-bit line with the given settings: VMIN 1,
// VTIME 2, receiver on, modem status ignored, hang-up on last close. False (attributes untouched)
// when the rate has no speed constant.
bool applyLineSettings(termios& attributes, const LineSettings& settings);

}  // namespace strido
