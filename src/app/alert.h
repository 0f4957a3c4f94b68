#pragma once

#include <functional>
#include <string>
#include <vector>

namespace strido {

// Return codes of an alert's buttons, in the order they were added.
inline constexpr int NSAlertFirstButtonReturn = 1000;
inline constexpr int NSAlertSecondButtonReturn = 1001;

// An alert shown on the current window: the message text is the bold title, the informative text the
// explanation below it, the buttons are already localised.
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// Runs with the return code of the button pressed; an alert that only informs has none.
using AlertHandler = std::function<void(int returnCode)>;

}  // namespace strido
