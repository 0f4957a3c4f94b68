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

    TarnicRequest step1() { return run("step1", &TarnicManager::step1); }
    TarnicRequest step2() { return run("step2", &TarnicManager::step2); }
    TarnicRequest step3() { return run("step3", &TarnicManager::step3); }
    TarnicRequest step4() { return run("step4", &TarnicManager::step4); }
    void receiveChunk(const Bytes& data) { manager_.receiveChunk(data); }

private:
    TarnicRequest run(const char* name, void (TarnicManager::*step)()) {
        const TarnicRequest request = manager_.beginRequest(name);
        (manager_.*step)();
        return request;
    }

    TarnicManager& manager_;
};

}  // namespace strido
