#pragma once

#include "core/bytes.h"
#include "core/delegate_ref.h"
#include "core/error_value.h"

namespace strido {

class SerialPort;

// Receiver of a port's data, errors and open/close events. The two required operations are pure;
// the optional ones have empty bodies. All calls come on the main thread, except
// serialPortWasClosed and the error of a failed write, which run on the thread that called
// close or sendData.
class SerialPortDelegate : public virtual Trackable {
public:
    virtual void serialPortDidReceiveData(SerialPort& port, const Bytes& data) = 0;
    virtual void serialPortWasRemovedFromSystem(SerialPort& port) = 0;
    virtual void serialPortDidEncounterError(SerialPort& /*port*/, const ErrorValue& /*error*/) {}
    virtual void serialPortWasOpened(SerialPort& /*port*/) {}
    virtual void serialPortWasClosed(SerialPort& /*port*/) {}
};

}  // namespace strido
