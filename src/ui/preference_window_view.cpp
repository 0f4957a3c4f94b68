/*
 * Builds the preference page from its generated form in the shell and wires its four buttons to
 * controller actions through pointer-holding lambdas, with the page as connection context. It then
 * returns a QtWindowView with the close action, the first focus on the tool-check button and the
 * close button's pictures and translated words.
 */
#include "ui/preference_window_view.h"

#include "app/strido_run_preference_window_controller.h"
#include "lang/tarnic_language.h"
#include "ui/custom_button.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "ui_StridoRunPreferenceWindowController.h"

namespace strido {

std::unique_ptr<WindowView> makePreferenceWindowView(ShellWindow& shell,
                                                     StridoRunPreferenceWindowController& controller) {
    // The page is parented to the shell, so Qt deletes it along with the shell.
    auto* page = new QWidget(&shell);
    Ui::StridoRunPreferenceWindowController ui;
    ui.setupUi(page);
    auto* c = &controller;
    QObject::connect(ui.checkToolBtn, &QPushButton::clicked, page, [c] { c->checkToolVersion(); });
    QObject::connect(ui.checkFWBtn, &QPushButton::clicked, page, [c] { c->updateFW(); });
    QObject::connect(ui.backBtn, &QPushButton::clicked, page, [c] { c->backBtnFun(); });
    QObject::connect(ui.closeBtn, &QPushButton::clicked, page, [c] { c->closeBtnFun(); });

    auto view = std::make_unique<QtWindowView>(shell, page);
    // Closing the window and clicking the close button reach the same controller call.
    view->setCloseAction([c] { c->closeBtnFun(); });
    view->setInitialFocus(ui.checkToolBtn);
    view->setButtonImages("closeBtn", "close", "close-on");
    ui.closeBtn->setWords(QString::fromStdString(TarnicLanguage::get("Close")));
    return view;
}

}  // namespace strido
