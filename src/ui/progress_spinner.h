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
    // Frames drawn since the spinner was made: it only grows while the main thread is free to paint.
    long frameCount() const { return frames_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
    long frames_ = 0;
};

}  // namespace strido
