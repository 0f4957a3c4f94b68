#include "ui/alert_sheet.h"

#include "lang/tarnic_language.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace strido {
namespace {

constexpr int kBoxWidth = 292;
// Room kept between the alert's card and the window's edges (the card reaches 20 beyond the box).
constexpr int kWindowMargin = 32;
// However little room the window has, this much of a long text shows.
constexpr int kMinimumTextHeight = 40;

QLabel* wrappedLabel(const std::string& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

AlertSheet::AlertSheet(QWidget* window, const Alert& alert, AlertHandler handler)
    : SheetPanel(window), handler_(std::move(handler)) {
    setObjectName("alertSheet");
    box_ = new QWidget(this);
    box_->setObjectName("alertBox");
    auto* layout = new QVBoxLayout(box_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (!alert.messageText.empty()) layout->addWidget(wrappedLabel(alert.messageText, "alertTitle", box_));
    if (!alert.informativeText.empty()) {
        // A text longer than the window can show scrolls, so the buttons below it stay on the window.
        textScroll_ = new QScrollArea(box_);
        textScroll_->setObjectName("alertTextScroll");
        textScroll_->setFrameShape(QFrame::NoFrame);
        textScroll_->setWidgetResizable(true);
        textScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Only a text too long for the window scrolls (present()): a bar that came and went with the
        // text's height would narrow the text after it was measured, and cut off its last word.
        textScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The text sits on the card as it does without scrolling; only a slim handle shows there is more.
        textScroll_->setStyleSheet(
            "QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QLabel { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 4px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
        textScroll_->setWidget(wrappedLabel(alert.informativeText, "alertText", textScroll_));
        layout->addWidget(textScroll_);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(row);
    // The first button sits on the right, where the eye ends; the others to its left in order.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        auto* button = new QPushButton(QString::fromStdString(alert.buttons[i]), box_);
        button->setObjectName(i == 0 ? "alertDefaultButton" : "alertButton");
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(32);
        const int returnCode = NSAlertFirstButtonReturn + static_cast<int>(i);
        connect(button, &QPushButton::clicked, this, [this, returnCode] { finish(returnCode); });
        buttons_.push_back(button);
        row->insertWidget(1, button);
    }
    for (std::size_t i = 1; i < buttons_.size(); ++i) setTabOrder(buttons_[i - 1], buttons_[i]);
    setAccessibleName(QString::fromStdString(alert.messageText.empty() ? alert.informativeText : alert.messageText));
    setAccessibleDescription(QString::fromStdString(alert.informativeText));
    // The text's scroll area takes a Tab stop of its own (its text can be scrolled from the keyboard):
    // a screen reader names it as the alert.
    if (textScroll_ != nullptr) textScroll_->setAccessibleName(accessibleName());
    hide();
}

void AlertSheet::present() {
    setGeometry(parentWidget()->rect());
    // Wrapped texts take the height their width gives them, so nothing is cut off at the bottom; a text
    // too long for the window gets what is left of it and scrolls. They are measured in the window's
    // own style, which a sheet not yet shown has not taken on.
    ensurePolished();
    QLayout* layout = box_->layout();
    const int textHeight = textScroll_ != nullptr ? textScroll_->widget()->heightForWidth(kBoxWidth) : 0;
    if (textScroll_ != nullptr) textScroll_->setFixedHeight(textHeight);
    layout->activate();
    int boxHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(kBoxWidth) : box_->sizeHint().height();
    const int room = height() - 2 * kWindowMargin;
    if (textScroll_ != nullptr && boxHeight > room) {
        const int shown = std::max(kMinimumTextHeight, textHeight - (boxHeight - room));
        textScroll_->setFixedHeight(shown);
        textScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        boxHeight -= textHeight - shown;
    }
    box_->setFixedSize(kBoxWidth, boxHeight);
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    raise();
    show();
    if (!buttons_.empty()) {
        buttons_.front()->setFocus(Qt::OtherFocusReason);
        // A screen reader reads the alert's text with the button it lands on.
        buttons_.front()->setAccessibleDescription(accessibleDescription());
    }
}

void AlertSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && focused->parentWidget() == box_) {
            focused->click();
        } else if (!buttons_.empty()) {
            buttons_.front()->click();
        }
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        const QString cancel = QString::fromStdString(TarnicLanguage::get("Cancel"));
        for (auto* button : buttons_) {
            if (button->text() == cancel) {
                button->click();
                return;
            }
        }
    }
    SheetPanel::keyPressEvent(event);
}

void AlertSheet::finish(int returnCode) {
    if (finished_) return;
    finished_ = true;
    hide();
    // The handler may show the next alert or hand the window over; this sheet is done either way.
    const AlertHandler handler = std::move(handler_);
    emit ended();
    deleteLater();
    if (handler) handler(returnCode);
}

}  // namespace strido
