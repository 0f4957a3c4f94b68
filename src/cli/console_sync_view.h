#pragma once

#include "app/sync_view.h"
#include "cli/console_window.h"

#include <string>

namespace strido {

// The sync window on the command line: its alerts and the addresses it opens.
class ConsoleSyncView : public ConsoleWindow<SyncView> {
public:
    using ConsoleWindow::ConsoleWindow;

    void setButtonImages(Button, const ButtonImages&) override {}
    void setDeleteEnabled(bool) override {}
    void setMemoryCaption(const std::string&) override {}
    void setUsageText(const std::string&) override {}
    void setUsageTextHidden(bool) override {}
    void setUsageBar(double, const CalibratedColor&) override {}
    void setUsageBarHidden(bool) override {}
    void setNotice(const std::string&) override {}
    void setNoticeHidden(bool) override {}
    void setBackupsLink(const HyperlinkText&) override {}
    void setErasing(bool) override {}
};

}  // namespace strido
