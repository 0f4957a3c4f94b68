/*
 * Builds the preference window's view. The constructor wires its three buttons and the close
 * button to the controller, with the focus starting on the tool check button. setButtonImages maps
 * each Button value onto its control.
 */
#include "ui/qt_preference_view.h"

#include "app/strido_run_preference_window_controller.h"

namespace strido {

QtPreferenceView::QtPreferenceView(ShellWindow& shell, StridoRunPreferenceWindowController& controller)
    : QtWindow(shell) {
    auto* c = &controller;
    // The lambdas hold a raw pointer to the controller, so the controller must outlive the page's
    // connections.
    wire({{form_.checkToolBtn, [c] { c->checkToolVersion(); }},
          {form_.checkFWBtn, [c] { c->updateFW(); }},
          {form_.backBtn, [c] { c->backBtnFun(); }}},
         [c] { c->closeBtnFun(); }, form_.checkToolBtn);
}

void QtPreferenceView::setButtonImages(Button button, const ButtonImages& images) {
    // A Button value outside these cases changes nothing.
    switch (button) {
    case Button::CheckTool: page().setButtonImages(form_.checkToolBtn, images); break;
    case Button::CheckFirmware: page().setButtonImages(form_.checkFWBtn, images); break;
    case Button::Back: page().setButtonImages(form_.backBtn, images); break;
    }
}

}  // namespace strido
