/*
 * A timer advances step_ once every 80 ms and asks for a repaint. paintEvent draws the twelve
 * spokes around the centre and fades each one by how far it trails step_.
 */
#include "ui/progress_spinner.h"

#include <QPainter>

namespace strido {
namespace {
constexpr int kSpokes = 12;
constexpr int kFrameMilliseconds = 80;
}  // namespace

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // step_ wraps through 0 to 11; frames_ only counts ticks, for frameCount.
        step_ = (step_ + 1) % kSpokes;
        ++frames_;
        update();
    });
}

void ProgressSpinner::startAnimation() {
    // A second start leaves a running timer alone instead of restarting its interval.
    if (!timer_.isActive()) timer_.start(kFrameMilliseconds);
}

void ProgressSpinner::stopAnimation() { timer_.stop(); }

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Sizes come from the smaller side, so the spokes stay inside a widget that is not square.
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal inner = side * 0.22;
    const qreal outer = side * 0.46;
    QPen pen(Qt::white, side * 0.085, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // This is how far spoke i trails the lit one: step_ 3 and i 5 give (3-5+12)%12 = 10, so
        // alpha 1-0.7 = 0.3. Adding kSpokes keeps the remainder from going negative.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor colour(Qt::white);
        // A stopped spinner draws every spoke at the same alpha, 0.35.
        colour.setAlphaF(isAnimating() ? 1.0 - age * 0.07 : 0.35);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        // Each turn is 30 degrees, so the twelve turns bring the painter back to where it started.
        painter.rotate(360.0 / kSpokes);
    }
}

}  // namespace strido
