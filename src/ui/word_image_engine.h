#pragma once

#include <QIconEngine>
#include <QImageReader>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <future>
#include <memory>

namespace strido {

// One word image, drawn from the file made for the scale it is drawn at ("<name>.png" at 1x, the HiDPI
// "<name>@2x.png" above), each file read the first time it is needed: a screen at 1x never decodes the
// 2x pictures, nor one at 2x the 1x pictures. (Qt's own engine decodes every file it is given at once.)
// Every mode and state shows the same picture: the windows fade a switched-off button themselves.
class WordImageEngine : public QIconEngine {
public:
    // size: the 1x picture's size; doubleFile is empty when there is no 2x picture.
    WordImageEngine(QString singleFile, QString doubleFile, QSize size);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("WordImageEngine"); }
    QIconEngine* clone() const override { return new WordImageEngine(*this); }

    // Starts reading the picture for a screen at scale on another thread, so that the first paint finds it
    // decoded: a window's background takes a few milliseconds to decode.
    void prefetch(qreal scale);

    // A reader of one word image file, which is always a PNG file.
    static std::unique_ptr<QImageReader> pngReader(const QString& file);

    // Which pictures have been read so far.
    bool singleLoaded() const { return !single_.isNull(); }
    bool doubleLoaded() const { return !double_.isNull(); }

private:
    QImage read(bool doublePicture);

    QString singleFile_;
    QString doubleFile_;
    QSize size_;
    QPixmap single_;
    QPixmap double_;
    // Reads under way on another thread, until the picture is first drawn.
    std::shared_future<QImage> readingSingle_;
    std::shared_future<QImage> readingDouble_;
};

}  // namespace strido
