#pragma once

#include "app/alert.h"

#include <string>

namespace strido::window_alerts {

// The alerts of the sync, progress and preference windows, their texts looked up in the current
// language. A title key of nothing gives an alert without a title of its own.
Alert withOk(const std::string& titleKey, const std::string& text);
Alert withOkCancel(const std::string& titleKey, const std::string& text);
// "Warning" with one looked-up text and an OK button.
Alert warning(const std::string& textKey);
// One looked-up text without a title, and an OK button.
Alert plain(const std::string& textKey);
// One looked-up text without a title, and OK and Cancel buttons.
Alert confirm(const std::string& textKey);

}  // namespace strido::window_alerts
