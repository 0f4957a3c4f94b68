#include "cli/cli_services.h"

#include "app/app_services.h"
#include "app/strido_run_app_delegate.h"

namespace strido {

CliServices::CliServices(CommandLoop loop, SleepWatchStarter followSleep)
    : loop_(std::move(loop)), app_(std::make_unique<StridoRunAppDelegate>(loop_.loop(), host_, std::move(followSleep))) {}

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
