#pragma once

#include <QIcon>
#include <QPointF>
#include <QWidget>

namespace strido {

// A frameless window drawn by its background picture (transparent where the picture is), moved by
// dragging anywhere on the background. Where the platform lets a program place its windows and see
// where they are (X11), the top edge stops at the top of the screen's available area; on Wayland the
// compositor moves the window and keeps it where it belongs.
class CustomWindow : public QWidget {
    Q_OBJECT
public:
    explicit CustomWindow(QWidget* parent = nullptr);

    void setBackgroundImage(const QIcon& image);
    // Where the last press on the background happened, in window coordinates.
    QPointF initialLocation() const { return initialLocation_; }

    // The top-left corner a move may take: the top edge no higher than the available area's top; the
    // other edges are not limited.
    static QPoint clampedTopLeft(const QPoint& proposed, const QRect& available);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QRect availableArea();
    static bool positionsAreVisible();

    QIcon backgroundImage_;
    QPointF initialLocation_;
    bool draggingHere_ = false;
};

}  // namespace strido
