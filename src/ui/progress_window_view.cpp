/*
 * Builds the upload window's page from its form and wires the back and close buttons to the
 * controller. It returns a QtWindowView with the close action, the first focus on the back button,
 * and the close button's pictures and translated words.
 */
#include "ui/progress_window_view.h"

#include "app/strido_run_upload_window_controller.h"
#include "lang/tarnic_language.h"
#include "ui/custom_button.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "ui_StridoRunUploadWindowController.h"

namespace strido {

std::unique_ptr<WindowView> makeProgressWindowView(ShellWindow& shell, StridoRunUploadWindowController& controller) {
    // The page is parented to the shell, so Qt deletes it along with the shell.
    auto* page = new QWidget(&shell);
    Ui::StridoRunUploadWindowController ui;
    ui.setupUi(page);
    auto* c = &controller;
    QObject::connect(ui.backBtn, &QPushButton::clicked, page, [c] { c->backBtnFun(); });
    QObject::connect(ui.closeBtn, &QPushButton::clicked, page, [c] { c->closeBtnFun(); });

    auto view = std::make_unique<QtWindowView>(shell, page);
    // Closing the window and clicking the close button reach the same controller call.
    view->setCloseAction([c] { c->closeBtnFun(); });
    view->setInitialFocus(ui.backBtn);
    view->setButtonImages("closeBtn", "close", "close-on");
    ui.closeBtn->setWords(QString::fromStdString(TarnicLanguage::get("Close")));
    return view;
}

}  // namespace strido
