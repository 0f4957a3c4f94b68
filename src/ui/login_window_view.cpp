/*
 * Builds the login page from its generated form inside the shell and connects each control's
 * signal to a controller action. It then hands the page to a QtWindowView that holds the close
 * action, the first focus and the close button's pictures. The lambdas hold the controller by
 * pointer, so the controller must outlive the page. Every connection uses the page as its context
 * and ends when the page is destroyed.
 */
#include "ui/login_window_view.h"

#include "app/strido_run_loging_window_controller.h"
#include "lang/tarnic_language.h"
#include "ui/custom_button.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "ui_StridoRunLogingWindowController.h"

#include <QPalette>

namespace strido {

std::unique_ptr<WindowView> makeLoginWindowView(ShellWindow& shell, StridoRunLogingWindowController& controller) {
    // The page is parented to the shell, so Qt deletes it along with the shell.
    auto* page = new QWidget(&shell);
    Ui::StridoRunLogingWindowController ui;
    ui.setupUi(page);
    auto* c = &controller;
    QObject::connect(ui.loginBtn, &QPushButton::clicked, page, [c] { c->loginBtnFun(); });
    QObject::connect(ui.passWordTextField, &QLineEdit::returnPressed, page, [c] { c->passwordTextFileEndBtnFun(); });
    // Return in the account field goes on to the password, as in every sign-in form.
    QObject::connect(ui.accountTextField, &QLineEdit::returnPressed, page,
                     [field = ui.passWordTextField] { field->setFocus(Qt::TabFocusReason); });
    QObject::connect(ui.intAndChinaVerBtn, &QPushButton::clicked, page, [c] { c->intAndChinaBtnFun(); });
    QObject::connect(ui.closeBtn, &QPushButton::clicked, page, [c] { c->closeBtnFun(); });

    for (auto* field : {ui.accountTextField, ui.passWordTextField}) {
        QPalette palette = field->palette();
        // Placeholder hints are white at alpha 135 of 255, about 53%, so they read as hints and
        // not as typed text.
        palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 135));
        field->setPalette(palette);
    }

    auto view = std::make_unique<QtWindowView>(shell, page);
    // The window's own close goes to the same controller call as the close button, so both ways
    // out behave alike.
    view->setCloseAction([c] { c->closeBtnFun(); });
    view->setInitialFocus(ui.accountTextField);
    view->setButtonImages("closeBtn", "close", "close-on");
    ui.closeBtn->setWords(QString::fromStdString(TarnicLanguage::get("Close")));
    return view;
}

}  // namespace strido
