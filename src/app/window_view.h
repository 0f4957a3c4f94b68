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

// What a window controller asks of its window. Outlets are named as in the window description, so
// "loginBtn" is the same thing in the controller, the description and the view. An outlet the window
// lacks is ignored by the view. Image names are full names ("en_P_Login"); a missing image leaves the
// outlet without one.
class WindowView {
public:
    virtual ~WindowView() = default;

    virtual void setText(const std::string& outlet, const std::string& text) = 0;
    virtual std::string text(const std::string& outlet) const = 0;
    virtual void setPlaceholder(const std::string& outlet, const std::string& text) = 0;
    virtual void setHidden(const std::string& outlet, bool hidden) = 0;
    virtual void setEnabled(const std::string& outlet, bool enabled) = 0;
    virtual void setImage(const std::string& outlet, const std::string& imageName) = 0;
    // A picture button's normal picture (shown now) and the one shown while the pointer is inside.
    virtual void setButtonImages(const std::string& outlet, const std::string& normalImage,
                                 const std::string& highlightImage) = 0;
    virtual void setHyperlink(const std::string& outlet, const HyperlinkText& link) = 0;
    virtual void setProgress(const std::string& outlet, double maxValue, double value) = 0;
    // A plain coloured bar: its origin and height stay, its width (in points) and colour change.
    virtual void setColorWell(const std::string& outlet, double width, const CalibratedColor& color) = 0;
    // While ignored, no control of the window takes a click or a key.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void startSpinner(const std::string& outlet) = 0;
    virtual void stopSpinner(const std::string& outlet) = 0;
    // A panel laid over the window that takes its input until it is ended.
    virtual void beginSheet(const std::string& panel) = 0;
    virtual void endSheet(const std::string& panel) = 0;
    // Modal on this window; alerts asked for while one is shown wait their turn.
    virtual void showAlert(const Alert& alert, AlertHandler handler) = 0;
    virtual void openUrl(const std::string& url) = 0;
    // The window appears in the place of the one on screen, keeping its top-left corner.
    virtual void showWindow() = 0;
};

}  // namespace strido
