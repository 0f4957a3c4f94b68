/*
 * Opens a pseudo-terminal pair for the simulated watch and reports the line speed the client
 * chose. The simulator works on the master, which is non-blocking, while clients open the slave by
 * the path ttyname_r returns; the slave descriptor is kept open as well. kSpeeds translates
 * termios speed codes back into bits per second for the speeds it lists.
 */
#include "tools/watchsim/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace strido {

namespace {

struct SpeedEntry {
    speed_t code;
    unsigned baud;
};

// A speed missing from this table makes baudRate() report 0.
constexpr SpeedEntry kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B921600, 921600},
};

void setCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

PseudoTerminal::PseudoTerminal(UniqueFd master, UniqueFd slave, std::string slavePath)
    : master_(std::move(master)), slave_(std::move(slave)), slavePath_(std::move(slavePath)) {}

std::unique_ptr<PseudoTerminal> PseudoTerminal::open() {
    // Raw from the start: a client that has not configured the line yet must not see echoes or
    // translated line ends.
    termios settings{};
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    // CREAD enables the receiver and CLOCAL makes the line ignore modem status lines.
    settings.c_cflag |= CREAD | CLOCAL;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, &settings, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Both descriptors are wrapped at once so that they are closed if a later step throws.
    UniqueFd masterFd(master);
    UniqueFd slaveFd(slave);
    // Neither descriptor passes to programs started later. The master is also made non-blocking,
    // so reads return at once when nothing is waiting instead of stalling the simulator.
    setCloseOnExec(master);
    setCloseOnExec(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char path[PATH_MAX];
    if (::ttyname_r(slave, path, sizeof path) != 0)
        throw std::runtime_error(std::string("ttyname: ") + std::strerror(errno));
    return std::make_unique<PseudoTerminal>(std::move(masterFd), std::move(slaveFd), path);
}

unsigned PseudoTerminal::baudRate() const {
    // On Linux the master reports the settings the client made on the slave.
    termios settings{};
    // A failed query and an unlisted speed both give 0.
    if (::tcgetattr(master_.get(), &settings) != 0) return 0;
    const speed_t code = ::cfgetospeed(&settings);
    for (const auto& entry : kSpeeds)
        if (entry.code == code) return entry.baud;
    return 0;
}

}  // namespace strido
