#include "ui/custom_button.h"

#include "ui/sheet_panel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace strido {

CustomButton::CustomButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void CustomButton::setNormalImage(const QIcon& image) {
    normalImage_ = image;
    setIcon(image);
    update();
}

void CustomButton::setHighlightImage(const QIcon& image) { highlightImage_ = image; }

// A picture without words (the close button's cross) says nothing about the button: the name it has
// from its window description or its window stays.
void CustomButton::setWords(const QString& words) {
    if (words.isEmpty()) return;
    setAccessibleName(words);
    setToolTip(words);
}

void CustomButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (isEnabled()) setIcon(highlightImage_);
    update();
}

void CustomButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    setIcon(normalImage_);
    update();
}

void CustomButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // A button switched off under the pointer must not stay lit.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) setIcon(normalImage_);
}

// A button with the focus takes Return as well as Space, as a keyboard user expects of every button of
// these windows (a push button outside a dialog takes only Space).
void CustomButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CustomButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture pair has no disabled picture: a button that takes no click now is faded instead.
    if (!isEnabled() && !property(SheetPanel::kCoveredProperty).toBool()) painter.setOpacity(kDisabledOpacity);
    // Pressed looks like hovered: the picture pair has no third state.
    const QIcon& shown = isEnabled() && isDown() ? highlightImage_ : icon();
    shown.paint(&painter, rect(), Qt::AlignCenter);
    // A keyboard user must see where Return and Space will go; after a click the pointer shows it.
    if (hasFocus() && isEnabled() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPen pen(QColor(255, 255, 255, 200), 1.5, Qt::DotLine);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

}  // namespace strido
