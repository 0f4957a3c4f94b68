#pragma once

#include "app/login_view.h"
#include "cli/console_window.h"

#include <string>

namespace strido {

// The login window on the command line: the fields keep what is set in them, the rest is dropped.
class ConsoleLoginView : public ConsoleWindow<LoginView> {
public:
    using ConsoleWindow::ConsoleWindow;

    void setButtonImages(Button, const ButtonImages&) override {}
    void setAccount(const std::string& account) override { account_ = account; }
    void setPassword(const std::string& password) override { password_ = password; }
    std::string account() const override { return account_; }
    std::string password() const override { return password_; }
    void setPlaceholders(const std::string&, const std::string&) override {}
    void setServerImage(const std::string&) override {}
    void setRegisterLink(const HyperlinkText&) override {}
    void setForgetPasswordLink(const HyperlinkText&) override {}
    void setSigningIn(bool) override {}

private:
    std::string account_;
    std::string password_;
};

}  // namespace strido
