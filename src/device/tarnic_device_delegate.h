#pragma once

#include "core/delegate_ref.h"

#include <string>

namespace strido {

// The window that receives the device manager's outcomes. Every operation is optional; codes are
// TarnicDeviceAction and TarnicDeviceStatus. A progress report whose current value equals its
// maximum means the transfer is complete.
class TarnicDeviceDelegate : public virtual Trackable {
public:
    virtual void actionResultOfTarnicDevice(int /*action*/, int /*status*/) {}
    virtual void actionProgreseeOfTarnicDevice(int /*action*/, double /*maxValue*/, double /*currentValue*/) {}
    // A port named exactly "SLAB_USBtoUART" arrived (true) or left (false).
    virtual void deviceConnectState(const std::string& /*name*/, bool /*state*/) {}
};

}  // namespace strido
