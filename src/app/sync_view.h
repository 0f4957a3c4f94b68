#pragma once

#include "app/window_view.h"

#include <string>

namespace strido {

// The sync window as its controller sees it: the four picture buttons, the watch's memory use (a
// percentage and a coloured bar), a notice line about the watch, the link to the kept images and the
// wait shown while the watch erases its memory.
class SyncView : public WindowView {
public:
    enum class Button { Sync, Delete, Preference, Logout };

    virtual void setButtonImages(Button button, const ButtonImages& images) = 0;
    // Only the erase button is ever switched off: while no memory reading is shown.
    virtual void setDeleteEnabled(bool enabled) = 0;
    // The picture of the words next to the memory use.
    virtual void setMemoryCaption(const std::string& imageName) = 0;
    virtual void setUsageText(const std::string& text) = 0;
    virtual void setUsageTextHidden(bool hidden) = 0;
    // The plain coloured bar of the memory use: its origin and height stay, its width (in points) and
    // colour change.
    virtual void setUsageBar(double width, const CalibratedColor& color) = 0;
    virtual void setUsageBarHidden(bool hidden) = 0;
    virtual void setNotice(const std::string& text) = 0;
    virtual void setNoticeHidden(bool hidden) = 0;
    virtual void setBackupsLink(const HyperlinkText& link) = 0;
    // While the watch erases, no control of the window takes a click or a key and the wait indicator
    // turns; false gives the window back.
    virtual void setErasing(bool erasing) = 0;
};

}  // namespace strido
