#pragma once

#include "core/bytes.h"
#include "device/tarnic_manager.h"

namespace strido {

// Reaches the manager's internal steps, so a test (or the watch reply fuzz target) can start one
// exchange on its own or play the watch by handing the manager what the line delivered.
class TarnicManagerTestPeer {
public:
    explicit TarnicManagerTestPeer(TarnicManager& manager) : manager_(manager) {}

    void step1() { manager_.step1(); }
    void step2() { manager_.step2(); }
    void step3() { manager_.step3(); }
    void step4() { manager_.step4(); }
    void receiveChunk(const Bytes& data) { manager_.receiveChunk(data); }

private:
    TarnicManager& manager_;
};

}  // namespace strido
