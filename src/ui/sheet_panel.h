#pragma once

#include <QWidget>

namespace strido {

// A panel laid over a whole window: it dims what is below and draws a card around its contents, like a
// sheet attached to the window. While shown it takes the window's input.
class SheetPanel : public QWidget {
    Q_OBJECT
public:
    // Set on a window's controls while a sheet lies over them: the sheet's shade already says that
    // nothing below takes input, and a control's own disabled look on top of it would leave the window
    // murky.
    static constexpr const char* kCoveredProperty = "coveredBySheet";

    explicit SheetPanel(QWidget* parent = nullptr);

    // The card the contents sit on, in the panel's coordinates.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace strido
