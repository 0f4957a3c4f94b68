/*
 * Declares the Qt view of the sync window over the uic form Ui::StridoRunSyncWindowController.
 * QtWindow gives it the page and the shared operations. It overrides the sync view's operations on
 * the memory caption, the usage text and bar, the notice, the backups link, the delete button and
 * the erasing state.
 */
#pragma once

#include "app/sync_view.h"
#include "ui/qt_window.h"
#include "ui_StridoRunSyncWindowController.h"

namespace strido {

// Only a forward declaration is needed here, because the constructor takes the controller by
// reference.
class StridoRunSyncWindowController;

// The sync window from its description, its controls wired to the controller's actions.
class QtSyncView : public QtWindow<SyncView, Ui::StridoRunSyncWindowController> {
public:
    QtSyncView(ShellWindow& shell, StridoRunSyncWindowController& controller);

    void setButtonImages(Button button, const ButtonImages& images) override;
    void setDeleteEnabled(bool enabled) override;
    void setMemoryCaption(const std::string& imageName) override;
    void setUsageText(const std::string& text) override;
    void setUsageTextHidden(bool hidden) override;
    // width sets the bar's width in points; its origin and height stay.
    void setUsageBar(double width, const CalibratedColor& color) override;
    void setUsageBarHidden(bool hidden) override;
    void setNotice(const std::string& text) override;
    void setNoticeHidden(bool hidden) override;
    void setBackupsLink(const HyperlinkText& link) override;
    void setErasing(bool erasing) override;
};

}  // namespace strido
