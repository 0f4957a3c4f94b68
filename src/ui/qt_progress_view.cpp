/*
 * Implements the progress window's view as one-line forwards from the controller's operations to
 * the page's helpers on the back button, the message label and the progress bar.
 */
#include "ui/qt_progress_view.h"

#include "app/strido_run_upload_window_controller.h"

namespace strido {

QtProgressView::QtProgressView(ShellWindow& shell, StridoRunUploadWindowController& controller)
    : QtWindow(shell) {
    auto* c = &controller;
    // Back is the only action button and also takes the focus first; the close button runs
    // closeBtnFun.
    wire({{form_.backBtn, [c] { c->backBtnFun(); }}}, [c] { c->closeBtnFun(); }, form_.backBtn);
}

void QtProgressView::setBackButtonImages(const ButtonImages& images) { page().setButtonImages(form_.backBtn, images); }
void QtProgressView::setMessage(const std::string& text) { page().setText(form_.msgLable, text); }
void QtProgressView::setMessageHidden(bool hidden) { page().setHidden(form_.msgLable, hidden); }
void QtProgressView::setBackHidden(bool hidden) { page().setHidden(form_.backBtn, hidden); }
void QtProgressView::setBarHidden(bool hidden) { page().setHidden(form_.progressBar, hidden); }
// The bar shows value as thousandths of maxValue: 250 of 1000 gives 250, and a maxValue of 0 or
// less shows an empty bar.
void QtProgressView::setProgress(double maxValue, double value) { page().setProgress(form_.progressBar, maxValue, value); }

}  // namespace strido
