#include "ui/word_image_engine.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPaintDevice>

#include <utility>

namespace strido {

WordImageEngine::WordImageEngine(QString singleFile, QString doubleFile, QSize size)
    : singleFile_(std::move(singleFile)), doubleFile_(std::move(doubleFile)), size_(size) {}

// As Qt draws icons: the picture for the device's pixels, into the rectangle in the painter's units.
void WordImageEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    const QPaintDevice* device = painter->device();
    const qreal scale = device != nullptr ? device->devicePixelRatio() : qApp->devicePixelRatio();
    painter->drawPixmap(rect, pixmap(rect.size() * scale, mode, state));
}

// The picture's own size, made smaller (never larger) to fit.
QSize WordImageEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    QSize actual = size_;
    if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
    return actual;
}

// The 2x picture serves every size above the 1x picture's; a picture larger than asked for is scaled down.
QPixmap WordImageEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    const bool wantsDouble = !doubleFile_.isEmpty() && (size.width() > size_.width() || size.height() > size_.height());
    QPixmap& picture = wantsDouble ? double_ : single_;
    if (picture.isNull()) picture = QPixmap::fromImage(read(wantsDouble));
    if (picture.isNull() || (picture.width() <= size.width() && picture.height() <= size.height())) return picture;
    return picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void WordImageEngine::prefetch(qreal scale) {
    const bool wantsDouble = !doubleFile_.isEmpty() && scale > 1.0;
    if (!(wantsDouble ? double_ : single_).isNull()) return;
    std::shared_future<QImage>& reading = wantsDouble ? readingDouble_ : readingSingle_;
    if (reading.valid()) return;
    reading = std::async(std::launch::async, [file = wantsDouble ? doubleFile_ : singleFile_] {
                  return pngReader(file)->read();
              }).share();
}

QImage WordImageEngine::read(bool doublePicture) {
    std::shared_future<QImage>& reading = doublePicture ? readingDouble_ : readingSingle_;
    if (!reading.valid()) return pngReader(doublePicture ? doubleFile_ : singleFile_)->read();
    QImage image = reading.get();
    reading = {};
    return image;
}

std::unique_ptr<QImageReader> WordImageEngine::pngReader(const QString& file) {
    auto reader = std::make_unique<QImageReader>(file, "png");
    // Told the format and not to guess it, the reader goes straight to Qt's own PNG reader instead of
    // loading every image-format plugin to ask each whether it knows the file.
    reader->setAutoDetectImageFormat(false);
    return reader;
}

QList<QSize> WordImageEngine::availableSizes(QIcon::Mode, QIcon::State) {
    if (doubleFile_.isEmpty()) return {size_};
    return {size_, size_ * 2};
}

}  // namespace strido
