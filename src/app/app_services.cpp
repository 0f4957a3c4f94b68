#include "app/app_services.h"

#include "device/tarnic_manager.h"
#include "platform/dbus_user_notification_center.h"
#include "serial/serial_port_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "update/admin_authentication.h"
#include "web/tarnic_web_manager.h"

namespace strido {

AppServices::AppServices(MainLoop& loop, SleepWatchStarter followSleep)
    : loop_(loop), followSleep_(std::move(followSleep)) {}

AppServices::~AppServices() { tearDown(); }

StridoRunSettingMgr& AppServices::settings() {
    if (!settings_) settings_ = std::make_unique<StridoRunSettingMgr>();
    return *settings_;
}

SerialPortManager& AppServices::ports() {
    if (!ports_) {
        auto options = SerialPortManager::Options::fromEnvironment(followSleep_);
        options.listOnFirstUse = listPortsOnFirstUse_;
        ports_ = std::make_unique<SerialPortManager>(loop_, std::move(options));
    }
    return *ports_;
}

UserNotificationCenter* AppServices::notifications() {
    if (!notificationsTried_) {
        notificationsTried_ = true;
        notifications_ = DBusUserNotificationCenter::connectToSessionBus(loop_);
    }
    return notifications_.get();
}

TarnicManager& AppServices::device() {
    settings();
    SerialPortManager& watchPorts = ports();
    UserNotificationCenter* desktop = notifications();
    if (!device_) {
        device_ = std::make_unique<TarnicManager>(loop_, &watchPorts, desktop,
                                                  applicationSupportDirectory().value_or(std::string{}));
    }
    return *device_;
}

TarnicWebManager& AppServices::web() {
    device();
    // The web manager reads the server choice and the tool version from the settings store.
    if (!web_) web_ = std::make_unique<TarnicWebManager>(loop_, *settings_);
    return *web_;
}

AdminAuthentication* AppServices::adminAuth() {
    web();
    if (!adminAuthSet_) setAdminAuth(std::make_unique<AdminAuthentication>(loop_));
    return adminAuth_.get();
}

void AppServices::makeAll() { adminAuth(); }

void AppServices::setSettings(std::unique_ptr<StridoRunSettingMgr> settings) { settings_ = std::move(settings); }

void AppServices::setAdminAuth(std::unique_ptr<AdminAuthentication> adminAuth) {
    adminAuthSet_ = true;
    adminAuth_ = std::move(adminAuth);
}

void AppServices::tearDown() {
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away.
    if (ports_) ports_->applicationWillTerminate();
    // The web manager holds on to the settings store, the device manager to the ports and the
    // notifications.
    web_.reset();
    device_.reset();
    ports_.reset();
    notifications_.reset();
    settings_.reset();
    adminAuth_.reset();
}

}  // namespace strido
