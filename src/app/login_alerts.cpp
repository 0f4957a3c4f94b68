#include "app/login_alerts.h"

#include "core/log.h"
#include "core/utf8_text.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"

namespace strido::login_alerts {
namespace {

std::string tr(const std::string& key) { return TarnicLanguage::get(key); }

Alert offer(const std::string& titleKey, const std::string& text) {
    return Alert{tr(titleKey), text, {tr("OK"), tr("Cancel")}};
}

}  // namespace

// The versions come from the web service and the model from the watch: shown cut to a version's
// length, without controls, and set apart from the sentence around them.
Alert toolUpdateOffer(const std::string& version) {
    return offer("NewVerTitle", formatText(tr("NewVerMsg"), Utf8Text::displayableVersion(version)));
}

Alert firmwareUpdateOffer(const std::string& version) {
    return offer("NewFwVerTitle", formatText(tr("NewFwVerMsg"), Utf8Text::displayableVersion(version)));
}

Alert signInRefused(int statusCode) {
    std::string text;
    switch (statusCode) {
    case 403: text = tr("Login403"); break;
    case 401: text = tr("Login401"); break;
    case 400: text = tr("Login400"); break;
    // Never looked up: the same text in every language.
    default: text = strprintf("Server Error\xEF\xBC\x8C" "error code=%d", statusCode); break;
    }
    return Alert{tr("Warning"), text, {tr("OK")}};
}

Alert warning(const std::string& textKey) { return Alert{tr("Warning"), tr(textKey), {tr("OK")}}; }

Alert resumeFirmwareUpdateOffer(const std::string& model) {
    return offer("EmptyTitle", formatText(tr("LastTimeUpgradeFWFail"), Utf8Text::displayable(model)));
}

Alert watchNotAnswering() {
    return Alert{tr("Warning"), tr("CheckDeviceRetryUpgradeFWFail"),
                 {TarnicLanguage::get("OK", "OK"), TarnicLanguage::get("ChangeDownloadPage", "ChangeDownloadPage")}};
}

}  // namespace strido::login_alerts
