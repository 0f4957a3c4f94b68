#include "ui/custom_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace strido {

CustomWindow::CustomWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
    // Frameless windows still take the keyboard, so the account field takes typing; a click on the
    // background takes it too, but Tab stops only at the controls, never at the bare window.
    setFocusPolicy(Qt::ClickFocus);
}

void CustomWindow::setBackgroundImage(const QIcon& image) {
    backgroundImage_ = image;
    update();
}

QPoint CustomWindow::clampedTopLeft(const QPoint& proposed, const QRect& available) {
    return QPoint(proposed.x(), std::max(proposed.y(), available.top()));
}

QRect CustomWindow::availableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Wayland hides global positions from programs; X11 and the headless platforms show them.
bool CustomWindow::positionsAreVisible() { return !QGuiApplication::platformName().startsWith("wayland"); }

void CustomWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    initialLocation_ = event->position();
    // The compositor moves the window where it can. Otherwise the window follows the pointer itself, but
    // only where it may place itself: on Wayland a window knows no global position, so a move of its own
    // would go nowhere.
    const bool systemMove = windowHandle() != nullptr && windowHandle()->startSystemMove();
    draggingHere_ = !systemMove && positionsAreVisible();
    event->accept();
}

void CustomWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!draggingHere_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint proposed = (event->globalPosition() - initialLocation_).toPoint();
    move(clampedTopLeft(proposed, availableArea()));
    event->accept();
}

void CustomWindow::mouseReleaseEvent(QMouseEvent* event) {
    draggingHere_ = false;
    QWidget::mouseReleaseEvent(event);
}

void CustomWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!positionsAreVisible() || !isWindow()) return;
    const QRect available = availableArea();
    if (available.isValid() && pos().y() < available.top()) move(clampedTopLeft(pos(), available));
}

void CustomWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    backgroundImage_.paint(&painter, rect());
}

}  // namespace strido
