#pragma once

#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "login_workflow_fixture.h"
#include "web/tarnic_web_manager.h"

#include <functional>

namespace strido::test {

// The desktop application signed in, with the watch identified as the login window leaves them, for
// tests that take a job to some stage and then end it.
class WatchJobFixture : public LoginWorkflowFixture {
public:
    void startServices() {
        env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
        createServices();
        auto& manager = *app->m_TarnicMgr();
        ASSERT_TRUE(manager.openPort());
        manager.queryDeviceInfo();
        ASSERT_TRUE(settle([&] { return manager.tarnicDeviceInfo().eDeviceName != TarnicDeviceUnknown; }));
        app->m_TarnicWebMgr()->loginTarnicWeb(kAccount, kPassword);
        ASSERT_TRUE(app->m_TarnicWebMgr()->isLogin());
    }

    // Lets the job run until the condition holds. The clock moves on in small steps only while the watch
    // is quiet, so an acknowledge timer never fires because a real answer was still on its way; the
    // limit counts only those steps.
    bool advanceUntil(const std::function<bool()>& condition, double virtualSeconds) {
        const auto activity = [this] {
            const WatchCounters c = watches.back()->counters();
            return c.frames + c.sentences + c.handshakes;
        };
        for (double passed = 0; passed <= virtualSeconds;) {
            const unsigned before = activity();
            if (settle(condition, 0.1)) return true;
            if (activity() != before) continue;
            loop.advance(0.25);
            passed += 0.25;
        }
        return settle(condition, 1.0);
    }
};

}  // namespace strido::test
