/*
 * Declares the Qt view of the login window over the uic form Ui::StridoRunLogingWindowController.
 * QtWindow supplies the page and the operations every window shares, and this class adds the login
 * view's operations on its own controls. The constructor takes the shell that holds the page and
 * the controller whose actions the buttons run.
 */
#pragma once

#include "app/login_view.h"
#include "ui/qt_window.h"
#include "ui_StridoRunLogingWindowController.h"

namespace strido {

// Only a forward declaration is needed here, because the constructor takes the controller by
// reference.
class StridoRunLogingWindowController;

// The login window from its description, its controls wired to the controller's actions.
class QtLoginView : public QtWindow<LoginView, Ui::StridoRunLogingWindowController> {
public:
    QtLoginView(ShellWindow& shell, StridoRunLogingWindowController& controller);

    void setButtonImages(Button button, const ButtonImages& images) override;
    void setAccount(const std::string& account) override;
    void setPassword(const std::string& password) override;
    std::string account() const override;
    std::string password() const override;
    void setPlaceholders(const std::string& account, const std::string& password) override;
    void setServerImage(const std::string& imageName) override;
    void setRegisterLink(const HyperlinkText& link) override;
    void setForgetPasswordLink(const HyperlinkText& link) override;
    void setSigningIn(bool signingIn) override;
};

}  // namespace strido
