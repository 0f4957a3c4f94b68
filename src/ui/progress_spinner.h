#pragma once

#include <QTimer>
#include <QWidget>

namespace strido {

// The spinning progress indicator: twelve spokes, the brightest one going round while it animates.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace strido
