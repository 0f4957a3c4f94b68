#include "cli/cli_services.h"

#include "device/tarnic_manager.h"
#include "serial/serial_port_manager.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

namespace strido {

CliServices::CliServices() { MainLoop::setCurrent(&loop_); }

CliServices::~CliServices() {
    web_.reset();
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away.
    if (device_) SerialPortManager::sharedSerialPortManager().applicationWillTerminate();
    device_.reset();
    settings_.reset();
    MainLoop::setCurrent(nullptr);
}

StridoRunSettingMgr& CliServices::settings() {
    if (!settings_) settings_ = std::make_unique<StridoRunSettingMgr>();
    return *settings_;
}

TarnicManager& CliServices::device() {
    settings();
    if (!device_) device_ = std::make_unique<TarnicManager>();
    return *device_;
}

TarnicWebManager& CliServices::web() {
    device();
    if (!web_) web_ = std::make_unique<TarnicWebManager>(settings());
    return *web_;
}

}  // namespace strido
