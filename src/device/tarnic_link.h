#pragma once

#include "core/bytes.h"

namespace strido {

// The manager's way onto the line: by default the bound serial port; another transport can stand in.
class TarnicLink {
public:
    virtual ~TarnicLink() = default;
    // False when nothing could be written (no port, port closed, write failed).
    virtual bool sendData(const Bytes& data) = 0;
    virtual void setBaudRate(unsigned long rate) = 0;
};

}  // namespace strido
