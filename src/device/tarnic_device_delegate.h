#pragma once

#include "core/delegate_ref.h"
#include "device/tarnic_device_types.h"

#include <string>

namespace strido {

// The window that receives the device manager's outcomes. Every operation is optional; codes are
// TarnicDeviceAction and TarnicDeviceStatus. Each report names the request it belongs to (the value the
// starting operation returned): a receiver acts only on reports of a request it made and still waits
// for. A progress report whose current value equals its maximum means the transfer is complete; a
// result, or that last progress report, ends its request.
class TarnicDeviceDelegate : public virtual Trackable {
public:
    virtual void actionResultOfTarnicDevice(TarnicRequest /*request*/, int /*action*/, int /*status*/) {}
    virtual void actionProgreseeOfTarnicDevice(TarnicRequest /*request*/, int /*action*/, double /*maxValue*/,
                                               double /*currentValue*/) {}
    // A port named exactly "SLAB_USBtoUART" arrived (true) or left (false).
    virtual void deviceConnectState(const std::string& /*name*/, bool /*state*/) {}
};

}  // namespace strido
