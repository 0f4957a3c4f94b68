#pragma once

#include "ui/custom_button.h"
#include "ui/custom_textfield.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "ui/word_images.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace strido {

// What the four windows' Qt views share: the page made from the window's description (Form, the class
// uic makes of its .ui file, whose members are the controls by the description's names), the page's
// machinery, and the operations every window has. Each window's view adds its controller's operations
// over its own controls, and wires its buttons to the controller's actions through one table.
template <class View, class Form>
class QtWindow : public View {
public:
    using Controls = Form;

    QtWindowView& page() { return page_; }
    const QtWindowView& page() const { return page_; }
    // The window's controls, as the description makes them.
    const Controls& form() const { return form_; }

    void setBackground(const std::string& imageName) override { page_.setBackground(imageName); }
    void setActivityLink(const HyperlinkText& link) override { form_.toStridoLabel->setHyperlink(link); }
    void showAlert(const Alert& alert, AlertHandler handler) override { page_.showAlert(alert, std::move(handler)); }
    void openUrl(const std::string& url) override { page_.openUrl(url); }
    void showWindow() override { page_.showWindow(); }

protected:
    // A button of the window and the controller's action its click runs.
    struct Action {
        QAbstractButton* button;
        std::function<void()> run;
    };

    explicit QtWindow(ShellWindow& shell) : page_(shell, setUp(shell, form_)) {}

    // Wires each button of the table to its action. The close button and the window manager's close
    // request both run close; the focus starts in initialFocus.
    void wire(std::initializer_list<Action> actions, const std::function<void()>& close, QWidget* initialFocus) {
        for (const Action& action : actions) {
            QObject::connect(action.button, &QAbstractButton::clicked, page_.page(), action.run);
        }
        page_.setCloseButton(form_.closeBtn, close);
        page_.setInitialFocus(initialFocus);
    }

    Form form_;

private:
    static QWidget* setUp(ShellWindow& shell, Form& form) {
        auto* page = new QWidget(&shell);
        form.setupUi(page);
        // The background is decoded on another thread while the window is set up and shown.
        WordImages::shared().prefetch(page->property("backgroundImage").toString().toStdString(),
                                      shell.devicePixelRatioF());
        return page;
    }

    QtWindowView page_;
};

}  // namespace strido
