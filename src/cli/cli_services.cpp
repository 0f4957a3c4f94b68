#include "cli/cli_services.h"

#include "app/strido_run_app_delegate.h"
#include "device/tarnic_manager.h"
#include "platform/dbus_user_notification_center.h"
#include "platform/system_sleep_watcher.h"
#include "serial/serial_port_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "update/admin_authentication.h"
#include "web/tarnic_web_manager.h"

namespace strido {

CliServices::CliServices() : app_(std::make_unique<StridoRunAppDelegate>(loop_, host_)) {}

CliServices::~CliServices() {
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away; the
    // delegate then gives up its window and the services, which use the ports and the notifications.
    if (ports_) ports_->applicationWillTerminate();
    app_.reset();
    ports_.reset();
    notifications_.reset();
}

StridoRunSettingMgr& CliServices::settings() {
    if (!app_->m_TarnicSettingMgr()) app_->setM_TarnicSettingMgr(std::make_unique<StridoRunSettingMgr>());
    return *app_->m_TarnicSettingMgr();
}

SerialPortManager& CliServices::ports() {
    if (!ports_) ports_ = std::make_unique<SerialPortManager>(loop_, SerialPortManager::Options::fromEnvironment(SystemSleepWatcher::follow));
    return *ports_;
}

TarnicManager& CliServices::device() {
    settings();
    if (!app_->m_TarnicMgr()) {
        // Without a session bus there is no desktop to notify; the manager then shows nothing.
        app_->setM_TarnicMgr(std::make_unique<TarnicManager>(loop_, &ports(), notifications(),
                                                             applicationSupportDirectory().value_or(std::string{})));
    }
    return *app_->m_TarnicMgr();
}

UserNotificationCenter* CliServices::notifications() {
    if (!notificationsTried_) {
        notificationsTried_ = true;
        notifications_ = DBusUserNotificationCenter::connectToSessionBus(loop_);
    }
    return notifications_.get();
}

TarnicWebManager& CliServices::web() {
    device();
    if (!app_->m_TarnicWebMgr()) app_->setM_TarnicWebMgr(std::make_unique<TarnicWebManager>(loop_, settings()));
    return *app_->m_TarnicWebMgr();
}

StridoRunAppDelegate& CliServices::app() {
    web();
    // The runner of the tool update's privileged copy, as the desktop program makes at launch.
    if (!app_->m_adminAuth()) app_->setM_adminAuth(std::make_unique<AdminAuthentication>(loop_));
    return *app_;
}

}  // namespace strido
