#pragma once

#include "app/alert.h"

#include <string>

namespace strido::login_alerts {

// The login window's alerts, their texts looked up in the current language.
Alert toolUpdateOffer(const std::string& version);
Alert firmwareUpdateOffer(const std::string& version);
Alert signInRefused(int statusCode);
// "Warning" with one text and an OK button ("ServerFail", "ServerTimeOut", "MoreDevice", "CantFindDevice").
Alert warning(const std::string& textKey);
Alert resumeFirmwareUpdateOffer(const std::string& model);
Alert watchNotAnswering();

}  // namespace strido::login_alerts
