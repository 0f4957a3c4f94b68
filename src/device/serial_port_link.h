#pragma once

#include "device/tarnic_link.h"

#include <functional>
#include <memory>

namespace strido {

class SerialPort;

// The manager's default link: writes to whatever port the manager is bound to at the time.
class SerialPortLink : public TarnicLink {
public:
    using PortSource = std::function<std::shared_ptr<SerialPort>()>;

    explicit SerialPortLink(PortSource source) : source_(std::move(source)) {}

    bool sendData(const Bytes& data) override;
    void setBaudRate(unsigned long rate) override;

private:
    PortSource source_;
};

}  // namespace strido
