#include "serial/serial_port.h"

#include "core/log.h"
#include "core/main_loop.h"
#include "serial/device_registry.h"
#include "serial/line_settings.h"
#include "serial/port_session.h"
#include "serial/posix_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace strido {

struct SerialPort::State {
    SerialDeviceInfo device;
    DelegateRef<SerialPortDelegate> delegate;
    LineSettings line;
    bool dtrDsrFlowControl = false;
    bool dcdOutputFlowControl = false;
    bool rts = false;
    bool dtr = false;
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    Bytes writeBuffer;
    int fileDescriptor = 0;
    termios originalPortAttributes{};
    // Putting back attributes that were never read would hang the line up (speed 0).
    bool haveOriginalAttributes = false;
    // Pseudo-terminals have no modem lines; such a port reports that once at open and is not polled.
    bool hasModemLines = false;
    std::shared_ptr<PortSession> session;
};

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// One entry per device path; the entries do not keep ports alive.
std::map<std::string, std::weak_ptr<SerialPort>>& registry() {
    static std::map<std::string, std::weak_ptr<SerialPort>> ports;
    return ports;
}

// Opens the device for reading and writing, not as controlling terminal, without blocking, and holds it
// exclusively: TIOCEXCL keeps other users out, and the advisory lock keeps out other programs run by
// root, whom TIOCEXCL does not stop. Anything but a terminal device is refused before it is opened.
// Returns the descriptor, or the negated error number.
int openExclusive(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -errno;
    if (!S_ISCHR(st.st_mode)) return -ENOTTY;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    // 0 stands for "closed", so a descriptor that landed there (standard input was closed) moves up.
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int moveError = errno;
        ::close(fd);
        if (moved < 0) return -moveError;
        fd = moved;
    }
    const auto fail = [fd](int error) {
        ::close(fd);
        return -error;
    };
    if (::isatty(fd) == 0) return fail(ENOTTY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
    return fd;
}

int inputLinesWord(bool cts, bool dsr, bool dcd) {
    return (cts ? TIOCM_CTS : 0) | (dsr ? TIOCM_DSR : 0) | (dcd ? TIOCM_CAR : 0);
}

}  // namespace

std::shared_ptr<SerialPort> SerialPort::serialPortWithPath(MainLoop& loop, const std::string& path) {
    const auto device = DeviceRegistry::deviceFromBSDPath(path);
    return device ? serialPortWithDevice(loop, *device) : nullptr;
}

std::shared_ptr<SerialPort> SerialPort::serialPortWithDevice(MainLoop& loop, const SerialDeviceInfo& device) {
    if (device.calloutPath.empty()) {
        Log::format("%s requires non-zero device argument.", __func__);
        return nullptr;
    }
    std::lock_guard lock(registryMutex());
    auto& entry = registry()[device.calloutPath];
    if (auto existing = entry.lock()) return existing;
    auto port = std::make_shared<SerialPort>(ConstructionKey{}, loop, device);
    entry = port;
    return port;
}

std::shared_ptr<SerialPort> SerialPort::existingPortWithPath(const std::string& path) {
    std::lock_guard lock(registryMutex());
    const auto found = registry().find(path);
    return found == registry().end() ? nullptr : found->second.lock();
}

int SerialPort::backgroundActivityCount() { return PortSession::activityCount(); }

SerialPort::SerialPort(ConstructionKey, MainLoop& loop, const SerialDeviceInfo& device)
    : loop_(loop), state_(std::make_shared<State>()) {
    state_->device = device;
}

SerialPort::~SerialPort() {
    // Nobody can hear about this port any more, but its descriptor, lock and loops must not outlive it.
    if (isOpen()) releaseDescriptor();
    std::lock_guard lock(registryMutex());
    const auto found = registry().find(state_->device.calloutPath);
    if (found != registry().end() && found->second.expired()) registry().erase(found);
}

void SerialPort::open() {
    State& s = *state_;
    if (isOpen()) return;
    const int fd = openExclusive(s.device.calloutPath);
    if (fd < 0) {
        queuePosixError(-fd);
        return;
    }
    // From here on reads and writes block.
    ::fcntl(fd, F_SETFL, 0);
    s.fileDescriptor = fd;
    s.haveOriginalAttributes = ::tcgetattr(fd, &s.originalPortAttributes) == 0;
    applyPortOptions();
    // Bytes that came in before this open answer a question somebody else asked (a program that ended
    // mid-exchange): read as the start of our own exchange, they would be taken for the watch's answer.
    ::tcflush(fd, TCIFLUSH);

    int modemWord = 0;
    s.hasModemLines = ::ioctl(fd, TIOCMGET, &modemWord) == 0;
    if (s.hasModemLines) {
        bringOutputLinesTo(modemWord);
    } else {
        queuePosixError(errno);
    }

    loop_.post([weak = weak_from_this()] {
        if (auto port = weak.lock()) {
            if (auto* d = port->delegate()) d->serialPortWasOpened(*port);
        }
    });
    startBackgroundActivities();
}

void SerialPort::bringOutputLinesTo(int modemWord) {
    State& s = *state_;
    const bool wantedRts = s.rts;
    const bool wantedDtr = s.dtr;
    // The setters drive a line only when the value changes, so start from what the line shows now.
    s.rts = (modemWord & TIOCM_RTS) != 0;
    s.dtr = (modemWord & TIOCM_DTR) != 0;
    setRTS(wantedRts);
    setDTR(wantedDtr);
}

void SerialPort::startBackgroundActivities() {
    State& s = *state_;
    const int loopFd = ::fcntl(s.fileDescriptor, F_DUPFD_CLOEXEC, 3);
    if (loopFd < 0) {
        queuePosixError(errno);
        return;
    }
    // Each callback holds the port while it runs: a delegate may let go of it from inside the call.
    const std::weak_ptr<SerialPort> weak = weak_from_this();
    PortSession::Callbacks callbacks{
        [weak](const Bytes& data) {
            if (auto port = weak.lock()) {
                if (auto* d = port->delegate()) d->serialPortDidReceiveData(*port, data);
            }
        },
        [weak](int error) {
            if (auto port = weak.lock()) port->notifyDelegateOfPosixError(error);
        },
        [weak](int word) {
            auto port = weak.lock();
            if (!port) return;
            State& st = *port->state_;
            st.cts = (word & TIOCM_CTS) != 0;
            st.dsr = (word & TIOCM_DSR) != 0;
            st.dcd = (word & TIOCM_CAR) != 0;
        },
    };
    s.session = std::make_shared<PortSession>(loop_.handle(), loopFd, std::move(callbacks));
    s.session->startReadLoop();
    if (s.hasModemLines) s.session->startPinPoll(inputLinesWord(s.cts, s.dsr, s.dcd));
}

void SerialPort::applyPortOptions() {
    const State& s = *state_;
    if (s.fileDescriptor < 1) return;
    termios attributes{};
    int result = ::tcgetattr(s.fileDescriptor, &attributes);
    if (result == 0) {
        result = applyLineSettings(attributes, s.line) ? ::tcsetattr(s.fileDescriptor, TCSANOW, &attributes) : -1;
    }
    if (result != 0) Log::format("Unable to set options on %s: %i", description().c_str(), result);
}

int SerialPort::releaseDescriptor() {
    State& s = *state_;
    termios attributes{};
    if (::tcgetattr(s.fileDescriptor, &attributes) == 0) {
        attributes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ::tcsetattr(s.fileDescriptor, TCSANOW, &attributes);
    }
    if (s.haveOriginalAttributes) ::tcsetattr(s.fileDescriptor, TCSADRAIN, &s.originalPortAttributes);
    if (s.session) {
        s.session->stop();
        s.session.reset();
    }
    // The loops' duplicate may keep the device open a moment longer; the lock and the exclusive mode
    // must not wait for that, or an immediate reopen would find the device busy.
    ::flock(s.fileDescriptor, LOCK_UN);
    ::ioctl(s.fileDescriptor, TIOCNXCL);
    const int fd = s.fileDescriptor;
    s.fileDescriptor = 0;
    return ::close(fd);
}

bool SerialPort::close() {
    if (!isOpen()) return true;
    state_->writeBuffer.clear();
    // Linux gives the descriptor up even when close reports an error, so the port is closed either way
    // and its delegate hears so; the result still tells that something went wrong.
    const bool closed = releaseDescriptor() == 0;
    if (auto* d = delegate()) d->serialPortWasClosed(*this);
    return closed;
}

void SerialPort::cleanup() {
    close();
    if (auto* d = delegate()) d->serialPortWasRemovedFromSystem(*this);
}

bool SerialPort::sendData(const Bytes& data) {
    State& s = *state_;
    if (!isOpen()) return false;
    s.writeBuffer.insert(s.writeBuffer.end(), data.begin(), data.end());
    if (!s.writeBuffer.empty()) {
        const ssize_t written = ::write(s.fileDescriptor, s.writeBuffer.data(), s.writeBuffer.size());
        if (written < 0) {
            notifyDelegateOfPosixError(errno);
            return false;
        }
        // What one write did not take goes out first with the next call.
        s.writeBuffer.erase(s.writeBuffer.begin(), s.writeBuffer.begin() + written);
    }
    return true;
}

bool SerialPort::isOpen() const { return state_->fileDescriptor != 0; }

void SerialPort::notifyDelegateOfPosixError(int error) {
    if (auto* d = delegate()) d->serialPortDidEncounterError(*this, posixError(error, path()));
}

void SerialPort::queuePosixError(int error) {
    loop_.post([weak = weak_from_this(), error] {
        if (auto port = weak.lock()) port->notifyDelegateOfPosixError(error);
    });
}

const std::string& SerialPort::path() const { return state_->device.calloutPath; }
const std::string& SerialPort::name() const { return state_->device.ttyName; }
const SerialDeviceInfo& SerialPort::device() const { return state_->device; }

SerialPortDelegate* SerialPort::delegate() const { return state_->delegate.get(); }
void SerialPort::setDelegate(SerialPortDelegate* delegate) { state_->delegate.reset(delegate); }

unsigned long SerialPort::baudRate() const { return state_->line.baudRate; }
void SerialPort::setBaudRate(unsigned long rate) {
    if (rate == state_->line.baudRate) return;
    state_->line.baudRate = rate;
    applyPortOptions();
}

unsigned SerialPort::numberOfStopBits() const { return state_->line.numberOfStopBits; }
void SerialPort::setNumberOfStopBits(unsigned bits) {
    if (bits == state_->line.numberOfStopBits) return;
    state_->line.numberOfStopBits = bits;
    applyPortOptions();
}

bool SerialPort::shouldEchoReceivedData() const { return state_->line.echo; }
void SerialPort::setShouldEchoReceivedData(bool echo) {
    if (echo == state_->line.echo) return;
    state_->line.echo = echo;
    applyPortOptions();
}

unsigned SerialPort::parity() const { return state_->line.parity; }
void SerialPort::setParity(unsigned parity) {
    const unsigned stored = parity > ParityEven ? ParityNone : parity;
    if (stored == state_->line.parity) return;
    state_->line.parity = stored;
    applyPortOptions();
}

void SerialPort::reopenAround(const std::function<void()>& change) {
    const bool wasOpen = isOpen();
    close();
    change();
    applyPortOptions();
    if (wasOpen) open();
}

bool SerialPort::usesRTSCTSFlowControl() const { return state_->line.rtsCtsFlowControl; }
void SerialPort::setUsesRTSCTSFlowControl(bool on) {
    if (on == state_->line.rtsCtsFlowControl) return;
    reopenAround([this, on] { state_->line.rtsCtsFlowControl = on; });
}

bool SerialPort::usesDTRDSRFlowControl() const { return state_->dtrDsrFlowControl; }
void SerialPort::setUsesDTRDSRFlowControl(bool on) {
    if (on == state_->dtrDsrFlowControl) return;
    reopenAround([this, on] { state_->dtrDsrFlowControl = on; });
}

bool SerialPort::usesDCDOutputFlowControl() const { return state_->dcdOutputFlowControl; }
void SerialPort::setUsesDCDOutputFlowControl(bool on) {
    if (on == state_->dcdOutputFlowControl) return;
    reopenAround([this, on] { state_->dcdOutputFlowControl = on; });
}

void SerialPort::writeModemBit(int bit, bool on) {
    const State& s = *state_;
    if (!isOpen() || !s.hasModemLines) return;
    int word = 0;
    if (::ioctl(s.fileDescriptor, TIOCMGET, &word) == 0) {
        word = on ? (word | bit) : (word & ~bit);
        if (::ioctl(s.fileDescriptor, TIOCMSET, &word) == 0) return;
    }
    queuePosixError(errno);
}

bool SerialPort::RTS() const { return state_->rts; }
void SerialPort::setRTS(bool on) {
    if (on == state_->rts) return;
    state_->rts = on;
    writeModemBit(TIOCM_RTS, on);
}

bool SerialPort::DTR() const { return state_->dtr; }
void SerialPort::setDTR(bool on) {
    if (on == state_->dtr) return;
    state_->dtr = on;
    writeModemBit(TIOCM_DTR, on);
}

bool SerialPort::CTS() const { return state_->cts; }
bool SerialPort::DSR() const { return state_->dsr; }
bool SerialPort::DCD() const { return state_->dcd; }

const Bytes& SerialPort::writeBuffer() const { return state_->writeBuffer; }
int SerialPort::fileDescriptor() const { return state_->fileDescriptor; }

}  // namespace strido
