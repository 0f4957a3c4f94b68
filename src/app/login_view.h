#pragma once

#include "app/window_view.h"

#include <string>

namespace strido {

// The login window as its controller sees it: the account and password fields, the sign-in and server
// buttons, the server's badge, the account site's links and the panel shown while a sign-in is under way.
class LoginView : public WindowView {
public:
    enum class Button { SignIn, Server };

    virtual void setButtonImages(Button button, const ButtonImages& images) = 0;
    virtual void setAccount(const std::string& account) = 0;
    virtual void setPassword(const std::string& password) = 0;
    // What the fields hold now, typed or set.
    virtual std::string account() const = 0;
    virtual std::string password() const = 0;
    // The grey hints the empty fields show.
    virtual void setPlaceholders(const std::string& account, const std::string& password) = 0;
    // The badge saying which server (international or China) the window signs in to.
    virtual void setServerImage(const std::string& imageName) = 0;
    virtual void setRegisterLink(const HyperlinkText& link) = 0;
    virtual void setForgetPasswordLink(const HyperlinkText& link) = 0;
    // While a sign-in is under way a panel with a turning spinner lies over the window and takes its
    // input; false takes it away again.
    virtual void setSigningIn(bool signingIn) = 0;
};

}  // namespace strido
