/*
 * Tests SerialPort against a pseudo-terminal pair. Each test opens the port on the pair's slave
 * path and drives bytes or line changes from the master side or through the slave's termios. It
 * then runs the event loop and checks what the recording delegate saw. The fixture creates the
 * port in SetUp and closes it in TearDown before the environment waits for background activity to
 * reach zero, so a test that leaves a read loop running fails there. The helpers write and read
 * the master descriptor directly, build repeatable byte patterns, measure process CPU time, and
 * cut a blocking send short with signals to leave a partial write buffer.
 */
#include "pty_pair.h"
#include "recording_port_delegate.h"
#include "serial_test_environment.h"

#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace strido::test {
namespace {

// Fills two path fields with the same path and two name fields with the same name, leaving one
// field empty. This lets OneLiveObjectPerDevicePath vary the name while the path stays the same.
SerialDeviceInfo deviceAt(const std::string& path, const std::string& name = "ttyTest") {
    return SerialDeviceInfo{path, path, name, name, "", "IOSerialStream"};
}

// Loops because a write to a terminal may take only part of the buffer. A zero or negative return
// fails the test, but an ASSERT in a void helper only leaves the helper, so the caller goes on.
void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Reads from the device side until `count` bytes came or the time-out passed.
Bytes readFrom(int fd, std::size_t count, int timeoutMs = 10000) {
    Bytes out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < limit) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so the deadline is checked again even when nothing arrives; a
        // poll error is treated like a time-out.
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buffer[4096];
        // Asks for no more than is still missing, so bytes past count stay in the terminal for a
        // later read.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        // End of file or a read error ends the wait early and returns what came so far; the
        // caller's comparison then fails on the short result.
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Each byte is (i*31 + seed) mod 251, so seed 7 gives 7, 38, 69 and so on. Because 251 is prime,
// the sequence repeats only every 251 bytes. A dropped, doubled or shifted run whose length is not
// a multiple of 251 therefore changes the comparison.
Bytes pattern(std::size_t size, unsigned seed = 7) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    return bytes;
}

// Adds user and system time for the whole process, all threads included, so time spent in the
// port's read loop counts too.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class SerialPortTest : public SerialTestEnvironment {
protected:
    // The environment runs first so the temporary folders and environment variables exist before
    // the port is made. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        SerialTestEnvironment::SetUp();
        port = SerialPort::serialPortWithDevice(loop, deviceAt(pty.slavePath()));
        ASSERT_TRUE(port);
        port->setDelegate(&delegate);
    }

    // Closes and drops the port before the base TearDown waits for background activity to reach
    // zero. In the reverse order, that wait would still see the read loop.
    void TearDown() override {
        if (port) port->close();
        port.reset();
        SerialTestEnvironment::TearDown();
    }

    // open() sets isOpen at once, but the opened report comes through the loop, so the loop runs
    // for up to ten seconds until the delegate has counted it.
    void openAndWait() {
        port->open();
        ASSERT_TRUE(port->isOpen());
        ASSERT_TRUE(loop.runUntil([this] { return delegate.opened > 0; }, 10.0));
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value. On failure, the zeroed termios is returned.
    termios deviceSettings() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(pty.slave(), &t), 0);
        return t;
    }

    // Members are destroyed in reverse order, so port goes before the delegate and the
    // pseudo-terminal it uses.
    PtyPair pty;
    RecordingPortDelegate delegate;
    std::shared_ptr<SerialPort> port;
};

TEST_F(SerialPortTest, OpensClosesAndReopensWithDelegateReports) {
    openAndWait();
    // An open port's descriptor is above zero; after close the test expects zero, not -1.
    EXPECT_GT(port->fileDescriptor(), 0);

    EXPECT_TRUE(port->close());
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->fileDescriptor(), 0);
    EXPECT_EQ(delegate.closed, 1) << "the close report is made at once, on the caller's thread";

    // A closed port closes again quietly.
    EXPECT_TRUE(port->close());
    EXPECT_EQ(delegate.closed, 1);

    port->open();
    // The reopen must post a second opened report, so the wait is for exactly two.
    ASSERT_TRUE(loop.runUntil([this] { return delegate.opened == 2; }, 10.0));
    EXPECT_TRUE(port->isOpen());
}

// A quiet line leaves the read loop waiting with no time-out at all: only the close's wake-up can end
// that wait, and it does.
TEST_F(SerialPortTest, CloseEndsTheReadLoopWaitingOnAQuietLine) {
    openAndWait();
    // Runs the loop long enough for the read loop to reach its wait before the activity count is
    // read.
    loop.runFor(0.3);
    // Exactly one activity: the read loop, with no modem-line poll beside it on a pseudo-terminal.
    ASSERT_EQ(SerialPort::backgroundActivityCount(), 1);
    EXPECT_TRUE(port->close());
    EXPECT_TRUE(loop.runUntil([] { return SerialPort::backgroundActivityCount() == 0; }, 10.0));
}

TEST_F(SerialPortTest, OpeningAnOpenPortStartsNothingNew) {
    openAndWait();
    const int fd = port->fileDescriptor();
    const int activities = SerialPort::backgroundActivityCount();
    // A second open of an open port must keep the same descriptor, start no activity and post no
    // second opened report.
    port->open();
    loop.runFor(0.2);
    EXPECT_EQ(port->fileDescriptor(), fd);
    EXPECT_EQ(SerialPort::backgroundActivityCount(), activities);
    EXPECT_EQ(delegate.opened, 1);
}

TEST_F(SerialPortTest, OneLiveObjectPerDevicePath) {
    // The same path with a different name returns the same object, so the lookup goes by path
    // alone.
    EXPECT_EQ(SerialPort::serialPortWithDevice(loop, deviceAt(pty.slavePath(), "other name")), port);
    EXPECT_EQ(SerialPort::existingPortWithPath(pty.slavePath()), port);

    const std::string path = pty.slavePath();
    port.reset();
    EXPECT_EQ(SerialPort::existingPortWithPath(path), nullptr) << "the registry must not keep ports alive";
}

TEST_F(SerialPortTest, SecondOpenerIsRefusedWithPosixErrorNamingThePath) {
    // Another program holding the device: root is not stopped by TIOCEXCL, only by the lock.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // A non-blocking exclusive flock succeeds only when no other open file holds the lock, so this
    // confirms the lock is taken before the port tries.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    port->open();
    EXPECT_FALSE(port->isOpen());
    ASSERT_TRUE(loop.runUntil([this] { return !delegate.errors.empty(); }, 10.0));
    const ErrorValue& error = delegate.errors.front();
    EXPECT_EQ(error.domain, ErrorValue::kPosixDomain);
    EXPECT_EQ(error.code, EBUSY);
    EXPECT_EQ(error.localizedDescription(), std::strerror(EBUSY));
    EXPECT_EQ(error.userInfo.at(ErrorValue::kFilePathKey), pty.slavePath());
    EXPECT_EQ(delegate.opened, 0);
    ::close(other);

    // Our own open holds the lock in turn, against the next program.
    openAndWait();
    // Opening the terminal again still works; only the flock is refused, which shows the port's
    // open holds the lock.
    const int third = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(third, 0);
    EXPECT_NE(::flock(third, LOCK_EX | LOCK_NB), 0);
    ::close(third);
}

TEST_F(SerialPortTest, CloseReleasesTheLockAtOnceAndRestoresTheSettings) {
    // Sets 38400 and cooked flags so that settings restored after close differ from the raw
    // settings the port applies.
    termios before = deviceSettings();
    ASSERT_EQ(cfsetspeed(&before, B38400), 0);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);

    openAndWait();
    EXPECT_EQ(deviceSettings().c_lflag & ICANON, 0u);
    ASSERT_TRUE(port->close());

    // After close, the speed and the ICANON and ECHO bits set before the open must be back.
    const termios after = deviceSettings();
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);

    // The read loop may still hold its duplicate for a moment; the lock must already be free.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// rate is the value passed to setBaudRate, speed is the termios constant the slave must then
// report, and name becomes the test's suffix.
struct BaudCase {
    const char* name;
    unsigned long rate;
    speed_t speed;
};

class SerialPortBaudTest : public SerialPortTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(SerialPortBaudTest, RateReachesTheDevice) {
    openAndWait();
    port->setBaudRate(GetParam().rate);
    EXPECT_EQ(port->baudRate(), GetParam().rate);
    const termios t = deviceSettings();
    // Output and input speeds are read separately, since termios keeps them apart.
    EXPECT_EQ(cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&t), GetParam().speed);
}

TEST_P(SerialPortBaudTest, RateSetWhileClosedIsAppliedAtOpen) {
    // The rate is set before open; it must be in effect on the device once the open finishes.
    port->setBaudRate(GetParam().rate);
    openAndWait();
    const termios t = deviceSettings();
    EXPECT_EQ(cfgetospeed(&t), GetParam().speed);
}

// 19200 is also the default that OpenMakesARawEightBitLineWithTheDefaults expects, so that case
// checks an explicit set of the default value.
INSTANTIATE_TEST_SUITE_P(Rates, SerialPortBaudTest,
                         ::testing::Values(BaudCase{"sentences", 9600, B9600}, BaudCase{"default", 19200, B19200},
                                           BaudCase{"boot_loader", 460800, B460800}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, OpenMakesARawEightBitLineWithTheDefaults) {
    // Starts from canonical mode, signals, echo, parity and two stop bits, so each default the
    // open writes shows as a changed bit.
    termios cooked = deviceSettings();
    cooked.c_lflag |= ICANON | ISIG | ECHO;
    cooked.c_cflag |= PARENB | CSTOPB;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &cooked), 0);

    openAndWait();
    const termios t = deviceSettings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // Receiver on, modem status lines ignored and hang-up on last close must all be set.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(t.c_lflag & (ICANON | ISIG | ECHO), 0u);
    // VMIN 1 and VTIME 2 make a read return once a byte has come, waiting at most 0.2 s between
    // later bytes.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 2);
}

TEST_F(SerialPortTest, LinePropertiesAreAppliedAtOnce) {
    openAndWait();
    // A pseudo-terminal keeps no parity bits, so parity is checked on the attributes themselves
    // (line_settings_test); here only what is stored.
    port->setParity(SerialPort::ParityOdd);
    EXPECT_EQ(port->parity(), SerialPort::ParityOdd);
    port->setParity(5);
    EXPECT_EQ(port->parity(), SerialPort::ParityNone) << "anything past even is stored as none";

    // A count of 3 sets CSTOPB and 1 clears it, each written to the device while the port stays
    // open.
    port->setNumberOfStopBits(3);
    EXPECT_NE(deviceSettings().c_cflag & CSTOPB, 0u);
    port->setNumberOfStopBits(1);
    EXPECT_EQ(deviceSettings().c_cflag & CSTOPB, 0u);

    port->setShouldEchoReceivedData(true);
    EXPECT_NE(deviceSettings().c_lflag & ECHO, 0u);
}

TEST_F(SerialPortTest, FlowControlChangeClosesAndReopens) {
    openAndWait();
    // Clears the log so that only the events caused by the flow-control change are compared.
    delegate.events.clear();
    port->setUsesRTSCTSFlowControl(true);
    // The change goes through a close and a new open, so the wait is for the second opened report.
    ASSERT_TRUE(loop.runUntil([this] { return delegate.opened == 2; }, 10.0));
    EXPECT_TRUE(port->isOpen());
    std::erase(delegate.events, "error");  // the pseudo-terminal's missing modem lines, once per open
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"closed", "opened"}));
    EXPECT_NE(deviceSettings().c_cflag & CRTSCTS, 0u);

    // Unchanged value: no reopen.
    port->setUsesRTSCTSFlowControl(true);
    loop.runFor(0.2);
    // closed stays at the single close from the earlier change.
    EXPECT_EQ(delegate.closed, 1);
}

TEST_F(SerialPortTest, ReceivedBytesArriveWholeAndInOrderInChunksOfAtMost1024) {
    openAndWait();
    const Bytes sent = pattern(20000);
    // 20000 bytes go out in 1500-byte pieces from another thread, so writes can block on a full
    // terminal while the loop drains it. min cuts the last piece to 500 bytes.
    std::thread device([&] {
        for (std::size_t at = 0; at < sent.size(); at += 1500) {
            writeAll(pty.master(), Bytes(sent.begin() + at, sent.begin() + std::min(sent.size(), at + 1500)));
        }
    });
    // Waiting on at least the sent size means an extra byte would still end the wait and then fail
    // the equality below.
    EXPECT_TRUE(loop.runUntil([&] { return delegate.received.size() >= sent.size(); }, 20.0));
    device.join();
    EXPECT_EQ(delegate.received, sent);
    // The delegate keeps each delivered chunk; none may be empty or longer than 1024 bytes.
    for (const auto& chunk : delegate.chunks) {
        EXPECT_FALSE(chunk.empty());
        EXPECT_LE(chunk.size(), 1024u);
    }
}

TEST_F(SerialPortTest, BytesReceivedBeforeTheOpenAreDiscarded) {
    // These bytes sit in the slave's input queue before the open, and the port must discard them.
    writeAll(pty.master(), Bytes{'s', 't', 'a', 'l', 'e', '\r', '\n'});
    openAndWait();
    const Bytes fresh{'$', 'P', 'T', 'S', 'I', '\r', '\n'};
    writeAll(pty.master(), fresh);
    EXPECT_TRUE(loop.runUntil([&] { return delegate.received.size() >= fresh.size(); }, 10.0));
    // Runs a little longer so that any stale byte delivered late would still show up in the
    // comparison.
    loop.runFor(0.1);
    EXPECT_EQ(delegate.received, fresh);
}

TEST_F(SerialPortTest, SentBytesReachTheDevice) {
    openAndWait();
    // The frame holds zero, 0xFF and CR LF bytes, which input or output processing on a cooked
    // line could change.
    const Bytes frame{0x24, 0x50, 0x54, 0x53, 0x49, 0x00, 0xFF, 0x0D, 0x0A};
    EXPECT_TRUE(port->sendData(frame));
    // A send the device took whole leaves nothing queued.
    EXPECT_TRUE(port->writeBuffer().empty());
    EXPECT_EQ(readFrom(pty.master(), frame.size()), frame);
}

TEST_F(SerialPortTest, SendOnAClosedPortIsRefusedAndQueuesNothing) {
    EXPECT_FALSE(port->sendData(Bytes{1, 2, 3}));
    EXPECT_TRUE(port->writeBuffer().empty());
}

// An empty handler rather than SIG_IGN, so the signal is actually delivered and interrupts the
// blocked write.
void ignoreSignal(int) {}

// The device reads nothing, so the blocking write fills the pseudo-terminal and waits; a signal then
// cuts it short after part of the buffer went out, as the kernel does with any interrupted write.
// Signals start only once the device side holds bytes, so the write is never cut before it began.
bool sendInterrupted(SerialPort& port, const Bytes& bytes, int master) {
    // sa_flags stays zero, so SA_RESTART is off and the interrupted write returns instead of being
    // restarted.
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous {};
    if (::sigaction(SIGUSR1, &action, &previous) != 0) return false;
    std::atomic<bool> returned{false};
    // The interrupter signals this thread, the one blocked inside sendData.
    const pthread_t self = ::pthread_self();
    std::thread interrupter([&] {
        int pending = 0;
        // FIONREAD on the master counts bytes the slave wrote that the device has not read yet;
        // the loop waits until that count is above zero or sendData has returned.
        while (!returned && (::ioctl(master, FIONREAD, &pending) != 0 || pending == 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (!returned) {
            ::pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool accepted = port.sendData(bytes);
    // Stops the interrupter before the old handler is restored, so no SIGUSR1 reaches the default
    // action, which ends the process.
    returned = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    return accepted;
}

TEST_F(SerialPortTest, BytesOneWriteDidNotTakeGoFirstWithTheNextSend) {
    openAndWait();
    // One mebibyte, far more than the terminal buffers, so the write has to block.
    const Bytes first = pattern(1 << 20, 3);
    ASSERT_TRUE(sendInterrupted(*port, first, pty.master()));
    const std::size_t left = port->writeBuffer().size();
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, first.size());
    // The queued rest must be the tail of the first buffer, because the kernel took its head.
    EXPECT_TRUE(std::equal(port->writeBuffer().begin(), port->writeBuffer().end(), first.end() - static_cast<long>(left)));

    // The device starts reading; the rest of the first buffer comes out ahead of the new bytes.
    Bytes atDevice;
    // The reader drains the master at the same time, because the next sendData must first push out
    // the queued tail and then the four new bytes.
    std::thread reader([&] { atDevice = readFrom(pty.master(), first.size() + 4, 30000); });
    EXPECT_TRUE(port->sendData(Bytes{0xA1, 0xA4, 0xA5, 0xA8}));
    reader.join();
    EXPECT_TRUE(port->writeBuffer().empty());
    Bytes expected = first;
    expected.insert(expected.end(), {0xA1, 0xA4, 0xA5, 0xA8});
    ASSERT_EQ(atDevice.size(), expected.size());
    // Compared with == so that a failure does not print a megabyte of bytes.
    EXPECT_TRUE(atDevice == expected);
}

TEST_F(SerialPortTest, CloseDiscardsBytesNotYetWritten) {
    openAndWait();
    ASSERT_TRUE(sendInterrupted(*port, pattern(1 << 20), pty.master()));
    ASSERT_FALSE(port->writeBuffer().empty());

    // Close must drop the queued tail and leave the write buffer empty.
    EXPECT_TRUE(port->close());
    EXPECT_TRUE(port->writeBuffer().empty());
}

TEST_F(SerialPortTest, MissingModemLinesAreReportedOnceAndNotPolled) {
    openAndWait();
    // Half a second covers many ticks of any periodic poll, so polling would show as more than one
    // report.
    loop.runFor(0.5);
    ASSERT_EQ(delegate.errors.size(), 1u) << "a pseudo-terminal has no modem lines: one report, not one per tick";
    EXPECT_EQ(delegate.errors.front().domain, ErrorValue::kPosixDomain);
    EXPECT_NE(delegate.errors.front().code, 0);
    EXPECT_EQ(SerialPort::backgroundActivityCount(), 1) << "only the read loop runs";
    EXPECT_TRUE(port->isOpen());
}

TEST_F(SerialPortTest, PulledDeviceIsReportedOnceWithoutSpinning) {
    openAndWait();
    loop.runFor(0.1);
    const std::size_t errorsBefore = delegate.errors.size();

    // Closing the master hangs up the slave side under the open port.
    pty.closeMaster();
    ASSERT_TRUE(loop.runUntil([&] { return delegate.errors.size() > errorsBefore; }, 10.0));
    // CPU time is measured only after the report, over one second of loop time; a read loop
    // spinning on end of file would use most of that second.
    const double cpuBefore = cpuSeconds();
    loop.runFor(1.0);
    const double cpuUsed = cpuSeconds() - cpuBefore;

    EXPECT_EQ(delegate.errors.size(), errorsBefore + 1);
    // A hung-up pseudo-terminal reads as end of file: the device is reported gone.
    EXPECT_TRUE(delegate.errors.back().code == EIO || delegate.errors.back().code == ENODEV)
        << delegate.errors.back().localizedDescription();
    EXPECT_LT(cpuUsed, 0.5) << "a hung-up line must not be read in a busy loop";
    EXPECT_TRUE(port->isOpen()) << "the removal of the device closes the port, not the read loop";
    EXPECT_TRUE(port->close());
}

TEST_F(SerialPortTest, ChunksHandedOverBeforeCloseAreStillDelivered) {
    openAndWait();
    // Five bytes go in, then the test waits until the slave's input queue reads zero through
    // TIOCINQ. queued starts at 1 so a failing ioctl keeps the wait going.
    writeAll(pty.master(), Bytes{'$', 'P', 'T', 'S', 'I'});
    // The read loop has taken the bytes once the terminal's input queue is empty.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 1;
    while ((::ioctl(pty.slave(), TIOCINQ, &queued) != 0 || queued > 0) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(queued, 0);
    // Give the loop time to hand the chunk over (it posts right after its read).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(port->close());
    ASSERT_TRUE(delegate.received.empty()) << "nothing ran on the main thread yet";

    // Running the loop now delivers the chunk that was posted before the close.
    EXPECT_TRUE(loop.runUntil([&] { return !delegate.received.empty(); }, 5.0));
    EXPECT_EQ(delegate.received, (Bytes{'$', 'P', 'T', 'S', 'I'}));

    // After the close nothing more is read.
    writeAll(pty.master(), Bytes{'x'});
    loop.runFor(0.3);
    EXPECT_EQ(delegate.received.size(), 5u);
}

TEST_F(SerialPortTest, DestroyedDelegateIsNotCalled) {
    // The delegate is destroyed right after open, while reports and bytes are still on their way.
    // The port must then report a null delegate, and nothing may reach the freed object.
    auto shortLived = std::make_unique<RecordingPortDelegate>();
    port->setDelegate(shortLived.get());
    port->open();
    shortLived.reset();
    writeAll(pty.master(), Bytes{1, 2, 3});
    loop.runFor(0.3);
    EXPECT_EQ(port->delegate(), nullptr);
    EXPECT_TRUE(port->close());
}

TEST_F(SerialPortTest, DroppingAnOpenPortReleasesTheDevice) {
    openAndWait();
    // Dropping the last reference while the port is open must stop its activity and free the lock
    // without any close call.
    port.reset();
    // Uses waitFor because a thread ending posts nothing to the loop.
    ASSERT_TRUE(waitFor([] { return SerialPort::backgroundActivityCount() == 0; }));
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

class SerialPortPathTest : public SerialTestEnvironment {
protected:
    RecordingPortDelegate delegate;
};

TEST_F(SerialPortPathTest, NonTerminalTargetIsRefusedWithENOTTY) {
    const auto file = root / "not-a-tty";
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    auto port = SerialPort::serialPortWithDevice(loop, deviceAt(file.string()));
    port->setDelegate(&delegate);
    port->open();
    EXPECT_FALSE(port->isOpen());
    ASSERT_TRUE(loop.runUntil([&] { return !delegate.errors.empty(); }, 5.0));
    EXPECT_EQ(delegate.errors.front().code, ENOTTY);
    EXPECT_EQ(delegate.errors.front().userInfo.at(ErrorValue::kFilePathKey), file.string());
}

TEST_F(SerialPortPathTest, MissingDeviceIsRefusedWithENOENT) {
    auto port = SerialPort::serialPortWithDevice(loop, deviceAt((root / "gone").string()));
    port->setDelegate(&delegate);
    port->open();
    EXPECT_FALSE(port->isOpen());
    ASSERT_TRUE(loop.runUntil([&] { return !delegate.errors.empty(); }, 5.0));
    EXPECT_EQ(delegate.errors.front().code, ENOENT);
}

TEST_F(SerialPortPathTest, PathLookupFindsTheFolderDevices) {
    PtyPair pty;
    // Puts a symlink named SLAB_USBtoUART to the slave in the device folder the environment set
    // through STRIDORUN_DEVICE_DIR. Lookup by the slave path must find the link and take its name.
    std::filesystem::create_directories(deviceDir);
    std::filesystem::create_symlink(pty.slavePath(), deviceDir / "SLAB_USBtoUART");

    auto port = SerialPort::serialPortWithPath(loop, pty.slavePath());
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name(), "SLAB_USBtoUART");
    EXPECT_EQ(port->path(), pty.slavePath());
    // A second lookup of the same path returns the same object.
    EXPECT_EQ(SerialPort::serialPortWithPath(loop, pty.slavePath()), port);

    // An empty path and a path with nothing behind it both give null.
    EXPECT_EQ(SerialPort::serialPortWithPath(loop, ""), nullptr);
    EXPECT_EQ(SerialPort::serialPortWithPath(loop, (root / "nothing").string()), nullptr);
}

}  // namespace
}  // namespace strido::test
