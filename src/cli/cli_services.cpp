#include "cli/cli_services.h"

#include "device/tarnic_manager.h"
#include "platform/dbus_user_notification_center.h"
#include "platform/system_sleep_watcher.h"
#include "serial/serial_port_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

namespace strido {

CliServices::CliServices() = default;

CliServices::~CliServices() {
    web_.reset();
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away.
    if (ports_) ports_->applicationWillTerminate();
    device_.reset();
    ports_.reset();
    notifications_.reset();
    settings_.reset();
}

StridoRunSettingMgr& CliServices::settings() {
    if (!settings_) settings_ = std::make_unique<StridoRunSettingMgr>();
    return *settings_;
}

SerialPortManager& CliServices::ports() {
    if (!ports_) ports_ = std::make_unique<SerialPortManager>(loop_, SerialPortManager::Options::fromEnvironment(SystemSleepWatcher::follow));
    return *ports_;
}

TarnicManager& CliServices::device() {
    settings();
    if (!device_) {
        // Without a session bus there is no desktop to notify; the manager then shows nothing.
        notifications_ = DBusUserNotificationCenter::connectToSessionBus(loop_);
        device_ = std::make_unique<TarnicManager>(loop_, &ports(), notifications_.get(),
                                                  applicationSupportDirectory().value_or(std::string{}));
    }
    return *device_;
}

TarnicWebManager& CliServices::web() {
    device();
    if (!web_) web_ = std::make_unique<TarnicWebManager>(loop_, settings());
    return *web_;
}

}  // namespace strido
