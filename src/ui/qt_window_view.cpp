/*
 * Implements the page machinery shared by every window. Each setter changes one control and then
 * recomputes what depends on it: text and visibility refit the wrapped labels, while enabling,
 * sheets, alerts and the ignore flag all run updateModality. updateModality alone decides each
 * direct child's enabled state and covered property, parking the focus while anything blocks the
 * window and restoring it after. Alerts wait in a queue and are shown one AlertSheet at a time,
 * the next presented when the current one emits ended.
 */
#include "ui/qt_window_view.h"

#include "lang/tarnic_language.h"
#include "ui/alert_sheet.h"
#include "ui/custom_button.h"
#include "ui/custom_textfield.h"
#include "ui/progress_spinner.h"
#include "ui/shell_window.h"
#include "ui/sheet_panel.h"
#include "ui/word_images.h"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>

namespace strido {

QtWindowView::QtWindowView(ShellWindow& shell, QWidget* page) : shell_(shell), page_(page) {
    // The page stays hidden until showWindow asks the shell to show it.
    page_->hide();
}

QtWindowView::~QtWindowView() {
    // The shell forgets this view first, so it keeps no pointer to it. If the page is already
    // gone, the QPointer is null and the delete does nothing.
    shell_.viewGone(*this);
    delete page_.data();
}

void QtWindowView::setCloseButton(CustomButton* button, std::function<void()> action) {
    closeButton_ = button;
    closeAction_ = std::move(action);
    // The click goes through close(), so the button and the shell's close request run the same
    // action.
    QObject::connect(button, &QAbstractButton::clicked, page_, [this] { close(); });
    setButtonImages(button, {"close", "close-on"});
    // Its picture has no words: its name is the strings table's.
    button->setWords(QString::fromStdString(TarnicLanguage::get("Close")));
}

void QtWindowView::close() const {
    // Does nothing until an action has been set.
    if (closeAction_) closeAction_();
}

AlertSheet* QtWindowView::currentAlert() const { return currentAlert_.data(); }

void QtWindowView::setText(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    // Every text change refits, since a longer text may need more height.
    fitWrappedLabels();
}

void QtWindowView::setHidden(QWidget* control, bool hidden) {
    control->setHidden(hidden);
    fitWrappedLabels();
}

// The windows' layout is fixed, but a message must never be cut off: a word-wrapped label whose text
// needs more height than the layout gives it grows down into the free space below it, up to the next
// control on show, and takes its own size again for a shorter text.
void QtWindowView::fitWrappedLabels() {
    constexpr int kGap = 8;
    const auto children = page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label == nullptr || !label->wordWrap()) continue;
        // The first fit records the geometry from the .ui layout, and later fits start from it, so
        // a shorter text gets the laid-out size back.
        if (!label->property("layoutGeometry").isValid()) label->setProperty("layoutGeometry", label->geometry());
        const QRect laidOut = label->property("layoutGeometry").toRect();
        // The height the text needs at the laid-out width.
        const int needed = label->heightForWidth(laidOut.width());
        int bottom = page_->height() - kGap;
        for (const QWidget* other : children) {
            const QRect place = other->geometry();
            // A control counts as below when it starts under the label's laid-out bottom and
            // overlaps its columns.
            const bool below = place.top() > laidOut.bottom() && place.right() >= laidOut.left() &&
                               place.left() <= laidOut.right();
            if (other != label && !other->isHidden() && below) bottom = std::min(bottom, place.top() - kGap);
        }
        // Example: a label at y 100 with height 40 and the next visible control at top 200 gives
        // bottom 192 and room for 92. A need of 60 gives 60, 150 gives 92, and 30 gives 40.
        const int height = std::clamp(needed, laidOut.height(), std::max(laidOut.height(), bottom - laidOut.top()));
        label->setGeometry(laidOut.x(), laidOut.y(), laidOut.width(), height);
    }
}

void QtWindowView::setEnabled(QWidget* control, bool enabled) {
    if (enabled) {
        // The set remembers what the controller switched off, and updateModality applies it to the
        // widget.
        disabledControls_.erase(control);
    } else {
        disabledControls_.insert(control);
    }
    updateModality();
}

void QtWindowView::setBackground(const std::string& imageName) {
    page_->setProperty("backgroundImage", QString::fromStdString(imageName));
    // Only the view on screen repaints the shell now; otherwise showPage reads the stored property
    // later.
    if (shell_.currentView() == this) shell_.setBackgroundImage(WordImages::shared().icon(imageName));
}

void QtWindowView::setImage(QLabel* label, const std::string& imageName) {
    const QIcon icon = WordImages::shared().icon(imageName);
    // A missing image clears the picture. Otherwise the pixmap is rendered at the label's current
    // size and pixel ratio.
    label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(label->size(), label->devicePixelRatioF()));
    // As on a button, a picture without words leaves the name the label has.
    const QString words = WordImages::shared().words(imageName);
    if (words.isEmpty()) return;
    label->setAccessibleName(words);
    label->setToolTip(words);
}

void QtWindowView::setButtonImages(CustomButton* button, const ButtonImages& images) {
    button->setNormalImage(WordImages::shared().icon(images.normal));
    button->setHighlightImage(WordImages::shared().icon(images.highlight));
    // The words come from the normal image only.
    button->setWords(WordImages::shared().words(images.normal));
}

void QtWindowView::setProgress(QProgressBar* bar, double maxValue, double value) {
    // Whole steps of a thousandth keep large byte counts inside an int.
    bar->setRange(0, 1000);
    bar->setValue(maxValue > 0 ? static_cast<int>(value / maxValue * 1000.0) : 0);
}

void QtWindowView::setColorWell(QFrame* well, double width, const CalibratedColor& color) {
    // Width rounds to the nearest pixel: 12.5 gives 13. A channel of 0.5 gives 128.
    well->resize(static_cast<int>(width + 0.5), well->height());
    const auto channel = [](double value) { return static_cast<int>(value * 255.0 + 0.5); };
    well->setStyleSheet(QString("background-color: rgba(%1, %2, %3, %4); border-radius: 3px;")
                            .arg(channel(color.red))
                            .arg(channel(color.green))
                            .arg(channel(color.blue))
                            .arg(channel(color.alpha)));
}

void QtWindowView::setIgnoresMouseEvents(bool ignores) {
    // The flag joins the sheets and alerts in updateModality's blocked state.
    ignoresInput_ = ignores;
    updateModality();
}

void QtWindowView::startSpinner(ProgressSpinner* spinner) {
    // Shown only while it turns, as a wait indicator is.
    spinner->show();
    spinner->startAnimation();
}

void QtWindowView::stopSpinner(ProgressSpinner* spinner) {
    spinner->stopAnimation();
    spinner->hide();
}

void QtWindowView::beginSheet(SheetPanel* sheet) {
    // The sheet covers the whole page above the controls, but an alert on screen is raised again
    // so it stays on top.
    sheet->setGeometry(page_->rect());
    sheet->raise();
    sheet->show();
    if (currentAlert_) currentAlert_->raise();
    updateModality();
}

void QtWindowView::endSheet(SheetPanel* sheet) {
    // The sheet is only hidden, not deleted, and updateModality stops counting it once it is
    // hidden.
    sheet->hide();
    updateModality();
}

void QtWindowView::showAlert(const Alert& alert, AlertHandler handler) {
    // The alert queues behind any alert on screen and is presented at once only when none is up.
    pendingAlerts_.emplace_back(alert, std::move(handler));
    if (!currentAlert_) presentNextAlert();
}

void QtWindowView::presentNextAlert() {
    // With the page gone no alert is shown. An empty queue just refreshes the modal state, as when
    // the last alert ends.
    if (pendingAlerts_.empty() || page_ == nullptr) {
        updateModality();
        return;
    }
    auto [alert, handler] = std::move(pendingAlerts_.front());
    pendingAlerts_.pop_front();
    currentAlert_ = new AlertSheet(page_, alert, std::move(handler));
    // ended clears the current alert and presents the next one. The connection is made on the
    // page, so it goes away with the page.
    QObject::connect(currentAlert_, &AlertSheet::ended, page_, [this] {
        currentAlert_ = nullptr;
        presentNextAlert();
    });
    // The window is blocked before the alert appears, so the focus is parked on the alert.
    updateModality();
    currentAlert_->present();
}

void QtWindowView::updateModality() {
    if (page_ == nullptr) return;
    // An alert counts as covering even before it is visible. Other sheets count only while visible
    // to the page, and the first one found takes the focus when no alert is up.
    bool covered = currentAlert_ != nullptr;
    SheetPanel* cover = currentAlert_.data();
    for (auto* sheet : page_->findChildren<SheetPanel*>(Qt::FindDirectChildrenOnly)) {
        if (!sheet->isVisibleTo(page_) || sheet == currentAlert_) continue;
        covered = true;
        if (cover == nullptr) cover = sheet;
    }
    const bool blocked = covered || ignoresInput_;
    // The focus is parked before the controls are disabled, so it is never left on one of them.
    if (blocked) parkFocus(cover);
    for (auto* child : page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Sheets keep their own enabled state.
        if (qobject_cast<SheetPanel*>(child) != nullptr) continue;
        // The property is set only when it changes, and the repaint lets styles keyed on it
        // refresh.
        if (child->property(SheetPanel::kCoveredProperty).toBool() != covered) {
            child->setProperty(SheetPanel::kCoveredProperty, covered);
            child->update();
        }
        // A control is enabled only when nothing blocks the window and the controller has not
        // switched it off.
        child->setEnabled(!blocked && disabledControls_.count(child) == 0);
    }
    if (!blocked) restoreFocus();
}

// A control that is switched off keeps nothing of the focus: it goes to the sheet over the window (or the
// page itself), so no switched-off control shows a focus frame, and comes back when the window is free.
void QtWindowView::parkFocus(QWidget* cover) {
    QWidget* focused = page_->focusWidget();
    // Any focused control outside the sheets, other than the page, is remembered. A focus already
    // inside a sheet is left where it is.
    if (focused != nullptr && focused != page_ && !insideSheet(focused)) parkedFocus_ = focused;
    if (focused == nullptr || !insideSheet(focused)) {
        if (cover != nullptr) {
            cover->setFocus(Qt::OtherFocusReason);
        } else {
            page_->setFocus(Qt::OtherFocusReason);
        }
    }
}

void QtWindowView::restoreFocus() {
    if (!page_->isVisible()) return;
    QWidget* focused = page_->focusWidget();
    // A usable control outside the sheets already has the focus, so it keeps it.
    if (focused != nullptr && focused != page_ && !insideSheet(focused) && focused->isEnabled()) return;
    // The parked control returns only if it is still enabled and visible; otherwise the initial
    // focus is used.
    QWidget* back = parkedFocus_ && parkedFocus_->isEnabled() && parkedFocus_->isVisible() ? parkedFocus_.data()
                                                                                           : initialFocus_.data();
    parkedFocus_ = nullptr;
    if (back != nullptr && back->isEnabled()) back->setFocus(Qt::OtherFocusReason);
}

bool QtWindowView::insideSheet(const QWidget* widget) const {
    // Walks up the parents until it reaches the page. An AlertSheet counts too, since
    // currentAlert_ is used as a SheetPanel.
    for (const QWidget* w = widget; w != nullptr && w != page_; w = w->parentWidget()) {
        if (qobject_cast<const SheetPanel*>(w) != nullptr) return true;
    }
    return false;
}

void QtWindowView::openUrl(const std::string& url) {
    // An empty URL opens nothing.
    if (!url.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void QtWindowView::showWindow() {
    shell_.showPage(*this);
    // The initial focus is given only when no alert holds the window.
    if (initialFocus_ && !currentAlert_) initialFocus_->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace strido
