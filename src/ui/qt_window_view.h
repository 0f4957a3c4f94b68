#pragma once

#include "app/window_view.h"
#include "ui/custom_button.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <deque>
#include <set>
#include <functional>
#include <string>
#include <utility>

namespace strido {

class AlertSheet;
class ProgressSpinner;
class SheetPanel;
class ShellWindow;

// The page of one window, made from its description (a Qt Designer .ui file), shown as the content of
// the one shell window: what every window does with its controls (texts that fit, pictures, the
// switched-off controls, sheets and alerts that take the input, the focus). The window's own view
// (QtWindow) says which of its controls each of its controller's operations touches.
class QtWindowView {
public:
    // Takes the page, which the shell holds as a child while this view lives.
    QtWindowView(ShellWindow& shell, QWidget* page);
    ~QtWindowView();
    QtWindowView(const QtWindowView&) = delete;
    QtWindowView& operator=(const QtWindowView&) = delete;

    QWidget* page() const { return page_; }
    QString nibName() const { return page_->objectName(); }
    // The window's close button, and what it and the window's close request (the window manager's
    // close, Alt+F4) do.
    void setCloseButton(CustomButton* button, std::function<void()> action);
    CustomButton* closeButton() const { return closeButton_; }
    void close() const;
    void setInitialFocus(QWidget* widget) { initialFocus_ = widget; }
    // The alert on screen now, if any.
    AlertSheet* currentAlert() const;

    void setText(QLabel* label, const std::string& text);
    void setHidden(QWidget* control, bool hidden);
    // A switched-off control stays off when a sheet or an alert ends.
    void setEnabled(QWidget* control, bool enabled);
    // Image names are full names ("en_P_Login"); a missing image leaves the control without one.
    void setImage(QLabel* label, const std::string& imageName);
    void setButtonImages(CustomButton* button, const ButtonImages& images);
    // The background is the shell's, painted under the page with the window's rounded edge.
    void setBackground(const std::string& imageName);
    void setProgress(QProgressBar* bar, double maxValue, double value);
    // A plain coloured bar: its origin and height stay, its width (in points) and colour change.
    void setColorWell(QFrame* well, double width, const CalibratedColor& color);
    // While ignored, no control of the window takes a click or a key.
    void setIgnoresMouseEvents(bool ignores);
    void startSpinner(ProgressSpinner* spinner);
    void stopSpinner(ProgressSpinner* spinner);
    // A panel laid over the window that takes its input until it is ended.
    void beginSheet(SheetPanel* sheet);
    void endSheet(SheetPanel* sheet);
    // Modal on this window; alerts asked for while one is shown wait their turn.
    void showAlert(const Alert& alert, AlertHandler handler);
    void openUrl(const std::string& url);
    // The window appears in the place of the one on screen, keeping its top-left corner.
    void showWindow();

private:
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
    QPointer<CustomButton> closeButton_;
    std::function<void()> closeAction_;
    std::deque<std::pair<Alert, AlertHandler>> pendingAlerts_;
    QPointer<AlertSheet> currentAlert_;
    // Controls the controller has switched off, which stay off when a sheet or an alert ends.
    std::set<const QWidget*> disabledControls_;
    bool ignoresInput_ = false;
};

}  // namespace strido
