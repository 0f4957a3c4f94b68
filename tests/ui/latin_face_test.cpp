// The Latin cuts must draw English text exactly as the full CJK face does, in both weights the windows
// use: a cut that lost a kerning pair, a metric or its bold weight would change every English window.
#include "ui/application_font.h"
#include "ui/latin_face.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace strido {
namespace {

QImage drawn(const QFont& font) {
    QImage image(560, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 28, "Sign in · Forgot your password? AV Wa “Tarnic” 2026 – é ß");
    return image;
}

TEST(LatinFace, EnglishTextLooksAsInTheFullTypefaceInBothWeights) {
    ASSERT_TRUE(LatinFace::addFor("en"));
    ASSERT_TRUE(QFontDatabase::styles(LatinFace::kFamily).contains("Bold"));
    for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
        QFont english = applicationFont("en", 13);
        english.setWeight(weight);
        ASSERT_EQ(QFontInfo(english).family(), LatinFace::kFamily);
        QFont full = english;
        full.setFamilies({"Noto Sans CJK JP"});
        ASSERT_EQ(QFontInfo(full).family(), "Noto Sans CJK JP");
        EXPECT_EQ(drawn(english), drawn(full)) << "weight " << weight;
    }
}

TEST(LatinFace, OnlyEnglishUsesIt) {
    for (const char* language : {"ja", "zh-Hans", "zh-Hant"}) {
        EXPECT_FALSE(LatinFace::addFor(language)) << language;
        EXPECT_NE(QFontInfo(applicationFont(language, 13)).family(), LatinFace::kFamily) << language;
    }
}

}  // namespace
}  // namespace strido
