#include "cli/cli_services.h"

#include "app/app_services.h"
#include "app/strido_run_app_delegate.h"
#include "platform/system_sleep_watcher.h"

namespace strido {

// A command's port closes around sleep like any other; the job under way notices the lost port itself.
CliServices::CliServices() : app_(std::make_unique<StridoRunAppDelegate>(loop_, host_, SystemSleepWatcher::follow)) {}

// The delegate closes every port, then gives up its window and the services.
CliServices::~CliServices() { app_.reset(); }

StridoRunSettingMgr& CliServices::settings() { return app_->services().settings(); }

SerialPortManager& CliServices::ports() { return app_->services().ports(); }

TarnicManager& CliServices::device() { return app_->services().device(); }

UserNotificationCenter* CliServices::notifications() { return app_->services().notifications(); }

TarnicWebManager& CliServices::web() { return app_->services().web(); }

StridoRunAppDelegate& CliServices::app() {
    // The runner of the tool update's privileged copy, as the desktop program makes at launch.
    app_->services().makeAll();
    return *app_;
}

}  // namespace strido
