#pragma once

#include "app/window_view.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <set>
#include <functional>
#include <string>
#include <utility>

namespace strido {

class AlertSheet;
class ShellWindow;

// A window made from its description (a Qt Designer .ui file), shown as the content of the one shell
// window. Outlets are found by object name, so the description's names are the controller's.
class QtWindowView : public WindowView {
public:
    // Takes the page, which the shell holds as a child while this view lives.
    QtWindowView(ShellWindow& shell, QWidget* page);
    ~QtWindowView() override;
    QtWindowView(const QtWindowView&) = delete;
    QtWindowView& operator=(const QtWindowView&) = delete;

    QWidget* page() const { return page_; }
    QString nibName() const { return page_->objectName(); }
    // What the window's close request (the window manager's close, Alt+F4) does.
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
    void close() const;
    void setInitialFocus(QWidget* widget) { initialFocus_ = widget; }
    // The alert on screen now, if any.
    AlertSheet* currentAlert() const;

    void setText(const std::string& outlet, const std::string& text) override;
    std::string text(const std::string& outlet) const override;
    void setPlaceholder(const std::string& outlet, const std::string& text) override;
    void setHidden(const std::string& outlet, bool hidden) override;
    void setEnabled(const std::string& outlet, bool enabled) override;
    void setImage(const std::string& outlet, const std::string& imageName) override;
    void setButtonImages(const std::string& outlet, const std::string& normalImage,
                         const std::string& highlightImage) override;
    void setHyperlink(const std::string& outlet, const HyperlinkText& link) override;
    void setProgress(const std::string& outlet, double maxValue, double value) override;
    void setColorWell(const std::string& outlet, double width, const CalibratedColor& color) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void startSpinner(const std::string& outlet) override;
    void stopSpinner(const std::string& outlet) override;
    void beginSheet(const std::string& panel) override;
    void endSheet(const std::string& panel) override;
    void showAlert(const Alert& alert, AlertHandler handler) override;
    void openUrl(const std::string& url) override;
    void showWindow() override;

private:
    template <class T>
    T* outlet(const std::string& name) const {
        return page_->findChild<T*>(QString::fromStdString(name));
    }
    void presentNextAlert();
    void fitWrappedLabels();
    // While a sheet or an alert is up, the window's own controls take no input, Tab included.
    void updateModality();
    void parkFocus(QWidget* cover);
    void restoreFocus();
    bool insideSheet(const QWidget* widget) const;

    ShellWindow& shell_;
    QPointer<QWidget> page_;
    QPointer<QWidget> initialFocus_;
    // The control that had the focus when a sheet, an alert or a busy spell took it.
    QPointer<QWidget> parkedFocus_;
    std::function<void()> closeAction_;
    std::deque<std::pair<Alert, AlertHandler>> pendingAlerts_;
    QPointer<AlertSheet> currentAlert_;
    // Controls the controller has switched off, which stay off when a sheet or an alert ends.
    std::set<std::string> disabledOutlets_;
    bool ignoresInput_ = false;
};

}  // namespace strido
