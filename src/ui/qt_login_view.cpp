/*
 * Makes the login window a QtWindow. The constructor passes the button actions, the close action
 * and the account field to wire(), then adds the Return handling the two fields need. Setters and
 * getters move text between the form's fields and std::string, taking the bytes as UTF-8 both
 * ways. setSigningIn starts and stops the sign-in spinner together with its sheet.
 */
#include "ui/qt_login_view.h"

#include "app/strido_run_loging_window_controller.h"

#include <QPalette>

namespace strido {

QtLoginView::QtLoginView(ShellWindow& shell, StridoRunLogingWindowController& controller) : QtWindow(shell) {
    auto* c = &controller;
    wire({{form_.loginBtn, [c] { c->loginBtnFun(); }}, {form_.intAndChinaVerBtn, [c] { c->intAndChinaBtnFun(); }}},
         [c] { c->closeBtnFun(); }, form_.accountTextField);
    // The page widget is the connection context, so these connections end when the page is
    // destroyed.
    QObject::connect(form_.passWordTextField, &QLineEdit::returnPressed, page().page(),
                     [c] { c->passwordTextFileEndBtnFun(); });
    // Return in the account field goes on to the password, as in every sign-in form.
    QObject::connect(form_.accountTextField, &QLineEdit::returnPressed, page().page(),
                     [field = form_.passWordTextField] { field->setFocus(Qt::TabFocusReason); });

    // The same translucent white hint colour, alpha 135 of 255, as the form-built login view uses.
    for (auto* field : {form_.accountTextField, form_.passWordTextField}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 135));
        field->setPalette(palette);
    }
}

void QtLoginView::setButtonImages(Button button, const ButtonImages& images) {
    // Only the sign-in and server buttons are listed here; each gets its images through the page.
    switch (button) {
    case Button::SignIn: page().setButtonImages(form_.loginBtn, images); break;
    case Button::Server: page().setButtonImages(form_.intAndChinaVerBtn, images); break;
    }
}

void QtLoginView::setAccount(const std::string& account) {
    // The std::string is read as UTF-8.
    form_.accountTextField->setText(QString::fromStdString(account));
}

void QtLoginView::setPassword(const std::string& password) {
    form_.passWordTextField->setText(QString::fromStdString(password));
}

// The text comes back as UTF-8.
std::string QtLoginView::account() const { return form_.accountTextField->text().toStdString(); }
std::string QtLoginView::password() const { return form_.passWordTextField->text().toStdString(); }

// The hint is also the field's name for screen readers.
void QtLoginView::setPlaceholders(const std::string& account, const std::string& password) {
    const auto hint = [](QLineEdit* field, const std::string& text) {
        field->setPlaceholderText(QString::fromStdString(text));
        // The accessible name is read back from the field, so screen readers announce exactly the
        // hint that is shown.
        field->setAccessibleName(field->placeholderText());
    };
    hint(form_.accountTextField, account);
    hint(form_.passWordTextField, password);
}

void QtLoginView::setServerImage(const std::string& imageName) { page().setImage(form_.intAndChinaImage, imageName); }
void QtLoginView::setRegisterLink(const HyperlinkText& link) { form_.registerLable->setHyperlink(link); }
void QtLoginView::setForgetPasswordLink(const HyperlinkText& link) { form_.forgetPasswordLable->setHyperlink(link); }

void QtLoginView::setSigningIn(bool signingIn) {
    // Starting, the spinner runs before the sheet covers the window; ending, the sheet goes before
    // the spinner stops. The spinner is therefore animating whenever the sheet shows.
    if (signingIn) {
        page().startSpinner(form_.autoLoginProgress);
        page().beginSheet(form_.autoLoginPanel);
    } else {
        page().endSheet(form_.autoLoginPanel);
        page().stopSpinner(form_.autoLoginProgress);
    }
}

}  // namespace strido
