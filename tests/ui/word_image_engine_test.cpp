// The word images' icon engine: the picture for the scale it is drawn at, read only when first drawn.
#include "ui/word_image_engine.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace strido {
namespace {

class WordImageEngineTest : public ::testing::Test {
public:
    WordImageEngineTest() {
        single_ = folder_.filePath("word.png");
        double_ = folder_.filePath("word@2x.png");
        picture(QSize(30, 12), Qt::red).save(single_);
        picture(QSize(60, 24), Qt::blue).save(double_);
    }

    static QImage picture(QSize size, QColor colour) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }
    // Draws the engine into a canvas of the word's size at that scale; the colour in its middle.
    static QColor drawnAt(WordImageEngine& engine, qreal scale) {
        QImage canvas(QSize(30, 12) * scale, QImage::Format_ARGB32);
        canvas.setDevicePixelRatio(scale);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        engine.paint(&painter, QRect(0, 0, 30, 12), QIcon::Normal, QIcon::Off);
        painter.end();
        return canvas.pixelColor(canvas.width() / 2, canvas.height() / 2);
    }

    QTemporaryDir folder_;
    QString single_;
    QString double_;
};

TEST_F(WordImageEngineTest, ReadsOnlyThePictureForTheScaleItIsDrawnAt) {
    WordImageEngine engine(single_, double_, QSize(30, 12));
    EXPECT_FALSE(engine.singleLoaded());
    EXPECT_FALSE(engine.doubleLoaded()) << "nothing is read before it is drawn";

    EXPECT_EQ(drawnAt(engine, 1.0), QColor(Qt::red));
    EXPECT_TRUE(engine.singleLoaded());
    EXPECT_FALSE(engine.doubleLoaded()) << "a screen at 1x decoded the 2x picture";

    WordImageEngine hiDpi(single_, double_, QSize(30, 12));
    EXPECT_EQ(drawnAt(hiDpi, 2.0), QColor(Qt::blue));
    EXPECT_FALSE(hiDpi.singleLoaded()) << "a screen at 2x decoded the 1x picture";
}

// Read ahead on another thread, the picture for the screen's scale is the one drawn, and only that one.
TEST_F(WordImageEngineTest, PrefetchReadsThePictureForTheScaleAhead) {
    for (const auto& [scale, colour] : {std::pair{1.0, QColor(Qt::red)}, std::pair{2.0, QColor(Qt::blue)}}) {
        WordImageEngine engine(single_, double_, QSize(30, 12));
        engine.prefetch(scale);
        engine.prefetch(scale);
        EXPECT_EQ(drawnAt(engine, scale), colour) << scale;
        EXPECT_EQ(engine.singleLoaded(), scale == 1.0) << scale;
        EXPECT_EQ(engine.doubleLoaded(), scale == 2.0) << scale;
    }
}

TEST_F(WordImageEngineTest, SizesAndPixmapsFollowTheOneXPicture) {
    QIcon icon(new WordImageEngine(single_, double_, QSize(30, 12)));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.actualSize(QSize(100, 100)), QSize(30, 12)) << "never grown";
    EXPECT_EQ(icon.actualSize(QSize(15, 15)), QSize(15, 6)) << "shrunk to fit, in proportion";
    EXPECT_EQ(icon.pixmap(QSize(30, 12), 1.0).size(), QSize(30, 12));
    const QPixmap sharp = icon.pixmap(QSize(30, 12), 2.0);
    EXPECT_EQ(sharp.size(), QSize(60, 24));
    EXPECT_EQ(sharp.toImage().pixelColor(30, 12), QColor(Qt::blue));

    // Without a 2x picture the 1x one serves every scale.
    WordImageEngine single(single_, QString(), QSize(30, 12));
    EXPECT_EQ(drawnAt(single, 2.0), QColor(Qt::red));
    EXPECT_FALSE(single.doubleLoaded());
}

}  // namespace
}  // namespace strido
