#include "ui/sheet_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace strido {
namespace {
constexpr int kCardMargin = 20;
}

SheetPanel::SheetPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

QRect SheetPanel::cardRect() const {
    return childrenRect().adjusted(-kCardMargin, -kCardMargin, kCardMargin, kCardMargin);
}

void SheetPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The window's own rounded corners stay clear of the dimming.
    QPainterPath window;
    window.addRoundedRect(QRectF(rect()), 18, 18);
    painter.fillPath(window, QColor(6, 12, 20, 150));
    QPainterPath card;
    card.addRoundedRect(QRectF(cardRect()), 14, 14);
    painter.fillPath(card, QColor(30, 43, 61));
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawPath(card);
}

// Presses on the dimmed part go nowhere: the window below waits until the sheet ends.
void SheetPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

}  // namespace strido
