#include "recording_window.h"

#include <stdexcept>

namespace strido::test {

std::string RecordingView::text(const std::string& outlet) const {
    const auto found = texts.find(outlet);
    return found == texts.end() ? std::string() : found->second;
}

std::vector<std::string> RecordingView::alertTexts() const {
    std::vector<std::string> shown;
    for (const auto& a : alerts) shown.push_back(a.alert.informativeText);
    return shown;
}

void RecordingView::press(std::size_t button) {
    if (answered >= alerts.size()) throw std::logic_error("no alert is open");
    ShownAlert& open = alerts[answered++];
    if (button >= open.alert.buttons.size()) throw std::logic_error("the alert has no such button");
    if (open.handler) open.handler(NSAlertFirstButtonReturn + static_cast<int>(button));
}

std::unique_ptr<WindowView> RecordingHost::loadLoginWindow(StridoRunLogingWindowController&) {
    auto view = std::make_unique<RecordingView>();
    lastView = view.get();
    return view;
}

}  // namespace strido::test
