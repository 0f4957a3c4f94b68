#pragma once

#include "core/bytes.h"
#include "device/tarnic_manager.h"

namespace strido {

// Reaches the manager's internal steps, so a test (or the watch reply fuzz target) can start one
// exchange on its own, as a request of its own, or play the watch by handing the manager what the
// line delivered.
class TarnicManagerTestPeer {
public:
    explicit TarnicManagerTestPeer(TarnicManager& manager) : manager_(manager) {}

    TarnicRequest step1() {
        const TarnicRequest request = manager_.beginRequest("step1");
        manager_.step1();
        return request;
    }
    TarnicRequest step2() {
        const TarnicRequest request = manager_.beginRequest("step2");
        manager_.step2();
        return request;
    }
    TarnicRequest step3() {
        const TarnicRequest request = manager_.beginRequest("step3");
        manager_.step3();
        return request;
    }
    TarnicRequest step4() {
        const TarnicRequest request = manager_.beginRequest("step4");
        manager_.step4();
        return request;
    }
    void receiveChunk(const Bytes& data) { manager_.receiveChunk(data); }

private:
    TarnicManager& manager_;
};

}  // namespace strido
