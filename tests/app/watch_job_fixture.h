#pragma once

#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "login_workflow_fixture.h"
#include "web/tarnic_web_manager.h"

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
        ASSERT_TRUE(runUntil([&] { return manager.tarnicDeviceInfo().eDeviceName != TarnicDeviceUnknown; }));
        app->m_TarnicWebMgr()->loginTarnicWeb(kAccount, kPassword);
        ASSERT_TRUE(app->m_TarnicWebMgr()->isLogin());
    }
};

}  // namespace strido::test
