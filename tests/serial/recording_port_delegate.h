#pragma once

#include "serial/serial_port.h"
#include "serial/serial_port_delegate.h"

#include <string>
#include <vector>

namespace strido::test {

// Records every delegate call in order, so tests can check sequences as well as contents.
class RecordingPortDelegate : public SerialPortDelegate {
public:
    void serialPortDidReceiveData(SerialPort& /*port*/, const Bytes& data) override {
        chunks.push_back(data);
        received.insert(received.end(), data.begin(), data.end());
    }
    void serialPortWasRemovedFromSystem(SerialPort& /*port*/) override { events.push_back("removed"); }
    void serialPortDidEncounterError(SerialPort& /*port*/, const ErrorValue& error) override {
        errors.push_back(error);
        events.push_back("error");
    }
    void serialPortWasOpened(SerialPort& /*port*/) override {
        ++opened;
        events.push_back("opened");
    }
    void serialPortWasClosed(SerialPort& /*port*/) override {
        ++closed;
        events.push_back("closed");
    }

    std::vector<Bytes> chunks;
    Bytes received;
    std::vector<ErrorValue> errors;
    std::vector<std::string> events;
    int opened = 0;
    int closed = 0;
};

}  // namespace strido::test
