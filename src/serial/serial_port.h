#pragma once

#include "core/bytes.h"
#include "core/delegate_ref.h"
#include "core/main_loop.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port_delegate.h"

#include <functional>
#include <memory>
#include <string>

namespace strido {

// One serial device opened as a raw 8-bit line: a background read loop hands every chunk to the
// delegate on the main thread, writes are synchronous, and a 10 ms poll mirrors the modem input
// lines. There is at most one live object per device path (class-wide registry).
//
// Errors: what is refused on the spot returns false (a write or close on a closed port); everything
// found later, including a failed open, a failed read or write and an unusable setting, reaches the
// delegate's serialPortDidEncounterError as an ErrorValue in the POSIX domain with errno as its code; a
// device that goes away is one serialPortWasRemovedFromSystem.
//
// This header is the contract the device manager codes against; the serial layer owns its body.
class SerialPort : public std::enable_shared_from_this<SerialPort> {
public:
    enum Parity : unsigned { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };

    // Creation through the device registry; nullptr when no device has that path. Both return the
    // existing live object when the device already has one; a port reports on the loop it was made with.
    static std::shared_ptr<SerialPort> serialPortWithPath(MainLoop& loop, const std::string& path);
    static std::shared_ptr<SerialPort> serialPortWithDevice(MainLoop& loop, const SerialDeviceInfo& device);
    static std::shared_ptr<SerialPort> existingPortWithPath(const std::string& path);

    // Read loops and pin polls still running, closed ports' included (each ends within 100 ms of its
    // close). Test fixtures wait for 0 before they take their main loop down.
    static int backgroundActivityCount();

    // Only the creation functions can make the key; it lets them use std::make_shared.
    class ConstructionKey {
        friend class SerialPort;
        ConstructionKey() = default;
    };
    SerialPort(ConstructionKey, MainLoop& loop, const SerialDeviceInfo& device);

    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void open();
    bool close();
    void cleanup();
    bool sendData(const Bytes& data);
    bool isOpen() const;

    const std::string& path() const;
    const std::string& name() const;
    const SerialDeviceInfo& device() const;

    SerialPortDelegate* delegate() const;
    void setDelegate(SerialPortDelegate* delegate);

    unsigned long baudRate() const;
    void setBaudRate(unsigned long rate);
    unsigned numberOfStopBits() const;
    void setNumberOfStopBits(unsigned bits);
    bool shouldEchoReceivedData() const;
    void setShouldEchoReceivedData(bool echo);
    unsigned parity() const;
    void setParity(unsigned parity);
    bool usesRTSCTSFlowControl() const;
    void setUsesRTSCTSFlowControl(bool on);
    bool usesDTRDSRFlowControl() const;
    void setUsesDTRDSRFlowControl(bool on);
    bool usesDCDOutputFlowControl() const;
    void setUsesDCDOutputFlowControl(bool on);
    bool RTS() const;
    void setRTS(bool on);
    bool DTR() const;
    void setDTR(bool on);
    bool CTS() const;
    bool DSR() const;
    bool DCD() const;

    // Bytes accepted by sendData and not yet written.
    const Bytes& writeBuffer() const;
    int fileDescriptor() const;

    // The printable description of a port is its name; equality is by path.
    std::string description() const { return name(); }
    bool operator==(const SerialPort& other) const { return path() == other.path(); }

    struct State;

private:
    void applyPortOptions();
    void bringOutputLinesTo(int modemWord);
    void writeModemBit(int bit, bool on);
    void startBackgroundActivities();
    void reopenAround(const std::function<void()>& change);
    void notifyDelegateOfPosixError(int error);
    void queuePosixError(int error);
    int releaseDescriptor();

    MainLoop& loop_;
    std::shared_ptr<State> state_;
};

}  // namespace strido
