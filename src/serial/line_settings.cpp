/*
 * Maps a baud rate to its termios speed constant by a linear table search, then builds raw 8-bit
 * terminal attributes from LineSettings. The speed is looked up first, so an unknown rate returns
 * false before anything is changed.
 */
#include "serial/line_settings.h"

#include <array>
#include <utility>

namespace strido {

bool speedForBaudRate(unsigned long rate, speed_t& speed) {
    static constexpr std::array<std::pair<unsigned long, speed_t>, 24> kSpeeds{{
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
    }};
    // Only an exact match counts: 19200 finds B19200, while 14400 is in no entry and returns false
    // with speed unchanged.
    for (const auto& [bits, constant] : kSpeeds) {
        if (bits == rate) {
            speed = constant;
            return true;
        }
    }
    return false;
}

bool applyLineSettings(termios& attributes, const LineSettings& settings) {
    speed_t speed = 0;
    if (!speedForBaudRate(settings.baudRate, speed)) return false;

    // cfmakeraw clears input, output and local processing first; the later steps then only add or
    // remove the bits the settings name.
    cfmakeraw(&attributes);
    attributes.c_cc[VMIN] = 1;
    // With VMIN 1 and VTIME 2, a blocking read waits for at least one byte, then returns once 0.2
    // s pass with no further byte.
    attributes.c_cc[VTIME] = 2;

    attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    attributes.c_cflag |= CS8;

    // Any parity value other than 1 or 2 is treated as no parity.
    switch (settings.parity) {
        case 1:
            attributes.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            attributes.c_cflag &= ~static_cast<tcflag_t>(PARODD);
            attributes.c_cflag |= PARENB;
            break;
        default:
            // PARODD means nothing without PARENB; clearing it too leaves no stale bit behind.
            attributes.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
            break;
    }

    if (settings.numberOfStopBits > 1) {
        attributes.c_cflag |= CSTOPB;
    } else {
        attributes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }

    if (settings.echo) {
        attributes.c_lflag |= ECHO;
    } else {
        attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }

    // Linux has one flag for both directions of RTS/CTS and none for DTR/DSR or DCD output flow
    // control; the program never switches those two on.
    if (settings.rtsCtsFlowControl) {
        attributes.c_cflag |= CRTSCTS;
    } else {
        attributes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }

    attributes.c_cflag |= CREAD | CLOCAL | HUPCL;
    attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG);

    cfsetispeed(&attributes, speed);
    cfsetospeed(&attributes, speed);
    return true;
}

}  // namespace strido
