#pragma once

#include "app/alert.h"
#include "app/hyperlink_text.h"

#include <string>

namespace strido {

// A colour with components from 0.0 to 1.0.
struct CalibratedColor {
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double alpha = 1.0;

    bool operator==(const CalibratedColor&) const = default;
};

// A picture button's pictures, by full name ("en_P_Login"): the normal one, shown now, and the one
// shown while the pointer is inside. A missing picture leaves the button without one.
struct ButtonImages {
    std::string normal;
    std::string highlight;

    bool operator==(const ButtonImages&) const = default;
};

// What every window controller asks of its window. Each window's own view (LoginView, SyncView,
// ProgressView, PreferenceView) adds the operations of its controller; how a front end shows them (the
// widgets of the desktop, the lines of the command line) is its view's own business.
class WindowView {
public:
    virtual ~WindowView() = default;

    // The picture behind the whole window, by full name ("import-data_B"); a missing one shows none.
    virtual void setBackground(const std::string& imageName) = 0;
    // The link every window has to the activity site.
    virtual void setActivityLink(const HyperlinkText& link) = 0;
    // Modal on this window; alerts asked for while one is shown wait their turn.
    virtual void showAlert(const Alert& alert, AlertHandler handler) = 0;
    virtual void openUrl(const std::string& url) = 0;
    // The window appears in the place of the one on screen, keeping its top-left corner.
    virtual void showWindow() = 0;
};

}  // namespace strido
