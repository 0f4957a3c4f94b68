#pragma once

#include "app/window_view.h"

#include <string>

namespace strido {

// The progress window as its controller sees it: one message line, one bar and the way back.
class ProgressView : public WindowView {
public:
    virtual void setBackButtonImages(const ButtonImages& images) = 0;
    virtual void setMessage(const std::string& text) = 0;
    virtual void setMessageHidden(bool hidden) = 0;
    virtual void setBackHidden(bool hidden) = 0;
    virtual void setBarHidden(bool hidden) = 0;
    // The bar at value of maxValue.
    virtual void setProgress(double maxValue, double value) = 0;
};

}  // namespace strido
