/*
 * Shows one link in a rich-text label and opens it through the desktop's default handler.
 * setHyperlink builds the anchor markup from a HyperlinkText and keeps the address in url_. A
 * click arrives through QLabel's linkActivated signal and a key through keyPressEvent, and both
 * end in openLink. updateFade runs on every enabled change and every dynamic property change, so
 * it catches the covered property that SheetPanel sets, and it adds or removes an opacity effect
 * to match.
 */
#include "ui/custom_textfield.h"

#include "ui/custom_button.h"
#include "ui/sheet_panel.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QUrl>

namespace strido {

CustomTextfield::CustomTextfield(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QLabel::linkActivated, this, &CustomTextfield::openLink);
}

void CustomTextfield::setHyperlink(const HyperlinkText& link) {
    // A local file becomes a fully encoded file URL, so a path with spaces still works as the
    // href; any other address is used as given.
    url_ = link.localFile ? QUrl::fromLocalFile(QString::fromStdString(link.url)).toString(QUrl::FullyEncoded)
                          : QString::fromStdString(link.url);
    const QString style = QString("color:%1;text-decoration:%2;")
                              .arg(QString::fromStdString(link.foregroundColor), link.underline ? "underline" : "none");
    // The address and the visible text are both HTML-escaped, so a quote or "<" in them cannot
    // break the anchor: text "A&B" shows as A&B.
    setText(QString("<a href=\"%1\" style=\"%2\">%3</a>")
                .arg(url_.toHtmlEscaped(), style, QString::fromStdString(link.text).toHtmlEscaped()));
    setAlignment((link.alignment == HyperlinkText::Alignment::Right ? Qt::AlignRight : Qt::AlignLeft) |
                 Qt::AlignVCenter);
    setAccessibleName(QString::fromStdString(link.text));
    setToolTip(url_);
}

void CustomTextfield::keyPressEvent(QKeyEvent* event) {
    // With no link set, Return and Space go on to QLabel like any other key.
    if (!url_.isEmpty() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                            event->key() == Qt::Key_Space)) {
        openLink(url_);
        return;
    }
    QLabel::keyPressEvent(event);
}

// The label is one link and opens it on Return or Space itself: Tab goes on to the next control at once
// instead of stopping a second time at the link inside the label.
bool CustomTextfield::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void CustomTextfield::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) updateFade();
}

bool CustomTextfield::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    // The covered property is a dynamic property, so its change arrives here and not in
    // changeEvent; both paths reach updateFade.
    if (event->type() == QEvent::DynamicPropertyChange) updateFade();
    return handled;
}

void CustomTextfield::updateFade() {
    // A label covered by a sheet is disabled but keeps full opacity, as CustomButton does; only a
    // label switched off on its own is faded.
    const bool faded = !isEnabled() && !property(SheetPanel::kCoveredProperty).toBool();
    // Nothing to do when the effect already matches the state, so repeated property changes never
    // stack a second effect.
    if (faded == (graphicsEffect() != nullptr)) return;
    if (faded) {
        // setGraphicsEffect takes the effect over, and passing nullptr below deletes it again.
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(CustomButton::kDisabledOpacity);
        setGraphicsEffect(fade);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void CustomTextfield::openLink(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

}  // namespace strido
