#include "cli/console_alert_policy.h"

#include "app/window_view.h"

#include <utility>

namespace strido {

void ConsoleAlertPolicy::retryWrites(int retries, std::function<void(int)> retrying) {
    writeRetries_ = retries;
    retriesGranted_ = 0;
    retrying_ = std::move(retrying);
}

bool ConsoleAlertPolicy::answer(AlertQuestion question) {
    switch (question) {
    case AlertQuestion::TakeToolUpdate:
    case AlertQuestion::TakeFirmwareUpdate:
    case AlertQuestion::ResumeFirmwareUpdate: return takeOffers_;
    // The erase command asks for its own confirmation: no rule erases the watch.
    case AlertQuestion::EraseMemory: return false;
    case AlertQuestion::RetryFirmwareWrite:
        if (retriesGranted_ >= writeRetries_) return false;
        ++retriesGranted_;
        if (retrying_) retrying_(retriesGranted_);
        return true;
    }
    return false;
}

void ConsoleAlertPolicy::ask(WindowView& window, const Alert& alert, AlertQuestion question, AnswerHandler answered) {
    const bool yes = answer(question);
    // A no to an alert with one button is printed without any.
    Alert shown = alert;
    shown.buttons.clear();
    const std::size_t button = yes ? 0 : 1;
    if (button < alert.buttons.size()) shown.buttons.push_back(alert.buttons[button]);
    window.showAlert(shown, [yes, answered = std::move(answered)](int) { answered(yes); });
}

}  // namespace strido
