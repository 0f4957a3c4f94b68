/*
 * Builds the Alert values the windows show. Every text and button label is looked up through
 * TarnicLanguage, and an empty title key gives an empty title without a lookup.
 */
#include "app/window_alerts.h"

#include "lang/tarnic_language.h"

namespace strido::window_alerts {
namespace {

std::string tr(const std::string& key) { return TarnicLanguage::get(key); }
std::string title(const std::string& key) { return key.empty() ? std::string() : tr(key); }

}  // namespace

Alert withOk(const std::string& titleKey, const std::string& text) { return Alert{title(titleKey), text, {tr("OK")}}; }

Alert withOkCancel(const std::string& titleKey, const std::string& text) {
    return Alert{title(titleKey), text, {tr("OK"), tr("Cancel")}};
}

// The literal "Warning" is itself a key, which title() then looks up.
Alert warning(const std::string& textKey) { return withOk("Warning", tr(textKey)); }
Alert plain(const std::string& textKey) { return withOk("", tr(textKey)); }
Alert confirm(const std::string& textKey) { return withOkCancel("", tr(textKey)); }

}  // namespace strido::window_alerts
