/*
 * Forwards each call to the port that the source returns at that moment, so a port bound later is
 * picked up.
 */
#include "device/serial_port_link.h"

#include "serial/serial_port.h"

namespace strido {

bool SerialPortLink::sendData(const Bytes& data) {
    const auto port = source_();
    // With no port bound, sendData returns false and setBaudRate does nothing.
    return port != nullptr && port->sendData(data);
}

void SerialPortLink::setBaudRate(unsigned long rate) {
    if (const auto port = source_()) port->setBaudRate(rate);
}

}  // namespace strido
