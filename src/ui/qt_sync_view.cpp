/*
 * Implements the sync window's view. The constructor wires four buttons and the close button to
 * the controller, with the focus starting on the sync button. The setters forward each operation
 * to the page's helpers on a named control. Going through the page means texts and visibility
 * refit the wrapped labels, and a switched-off control stays off after sheets and alerts.
 */
#include "ui/qt_sync_view.h"

#include "app/strido_run_sync_window_controller.h"

namespace strido {

QtSyncView::QtSyncView(ShellWindow& shell, StridoRunSyncWindowController& controller) : QtWindow(shell) {
    auto* c = &controller;
    // The control named updateBtn is the one wired to prefrenceBtnFun, and Button::Preference
    // below sets its images.
    wire({{form_.syncBtn, [c] { c->syncWatchBtnFun(); }},
          {form_.updateBtn, [c] { c->prefrenceBtnFun(); }},
          {form_.logoutBtn, [c] { c->logoutBtnFun(); }},
          {form_.deleteBtn, [c] { c->deleteBtnFun(); }}},
         [c] { c->closeBtnFun(); }, form_.syncBtn);
}

void QtSyncView::setButtonImages(Button button, const ButtonImages& images) {
    // A Button value outside these cases changes nothing.
    switch (button) {
    case Button::Sync: page().setButtonImages(form_.syncBtn, images); break;
    case Button::Delete: page().setButtonImages(form_.deleteBtn, images); break;
    case Button::Preference: page().setButtonImages(form_.updateBtn, images); break;
    case Button::Logout: page().setButtonImages(form_.logoutBtn, images); break;
    }
}

// This goes through the page rather than the widget, so the delete button stays off after a sheet
// or an alert ends.
void QtSyncView::setDeleteEnabled(bool enabled) { page().setEnabled(form_.deleteBtn, enabled); }
void QtSyncView::setMemoryCaption(const std::string& imageName) { page().setImage(form_.memoryTextImg, imageName); }
void QtSyncView::setUsageText(const std::string& text) { page().setText(form_.memoryUsageText, text); }
void QtSyncView::setUsageTextHidden(bool hidden) { page().setHidden(form_.memoryUsageText, hidden); }

void QtSyncView::setUsageBar(double width, const CalibratedColor& color) {
    // The width, in points, is rounded to whole pixels, and colour channels from 0 to 1 become 0
    // to 255.
    page().setColorWell(form_.memoryUsageColorWell, width, color);
}

void QtSyncView::setUsageBarHidden(bool hidden) { page().setHidden(form_.memoryUsageColorWell, hidden); }
void QtSyncView::setNotice(const std::string& text) { page().setText(form_.watchNotice, text); }
void QtSyncView::setNoticeHidden(bool hidden) { page().setHidden(form_.watchNotice, hidden); }
// The link is set on the control directly, so the page does not refit the wrapped labels.
void QtSyncView::setBackupsLink(const HyperlinkText& link) { form_.backupsLabel->setHyperlink(link); }

void QtSyncView::setErasing(bool erasing) {
    // While erasing, no control takes input and the focus is parked while the wait indicator
    // turns. False frees the window and stops and hides the indicator.
    page().setIgnoresMouseEvents(erasing);
    if (erasing) {
        page().startSpinner(form_.waitIndicator);
    } else {
        page().stopSpinner(form_.waitIndicator);
    }
}

}  // namespace strido
