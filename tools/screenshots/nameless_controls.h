#pragma once

#include <string>
#include <vector>

class QWidget;

namespace strido {

// What a screen reader finds in a window: its controls (buttons, links, fields, and anything else that
// takes the focus), and those among them without a name, which a screen-reader user cannot find. Each
// nameless one is named by its object name and accessibility role.
struct ControlNames {
    int controls = 0;
    std::vector<std::string> nameless;
};

ControlNames controlNamesOf(QWidget& window);

}  // namespace strido
