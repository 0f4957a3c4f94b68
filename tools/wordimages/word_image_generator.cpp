// stridorun-wordimages: draws every word image of the windows in the four interface languages, and the
// language-free backgrounds, from the WordImages.json tables beside the strings tables. Each image is
// written at 1x ("<name>.png") and for HiDPI screens at 2x ("<name>@2x.png"). Run at build time on the
// offscreen platform; a word that does not fit its button at the smallest size fails the build.
#include "ui/application_font.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// kAccent ends the primary button's gradient and fills the badge dot; kAccentBright starts that
// gradient and colours "Run" in the title.
const QColor kAccent(0xFF, 0x7A, 0x45);
const QColor kAccentBright(0xFF, 0x93, 0x66);
// Each code names the folder "<code>.lproj" that holds the table, and prefixes every word image's
// file name.
const char* const kLanguages[] = {"en", "ja", "zh-Hans", "zh-Hant"};

enum class Style { Primary, Secondary, Badge, Caption };

// key is both the table's JSON key and the tail of the file name; width and height are 1x pixels.
struct WordImage {
    const char* key;
    const char* highlightSuffix;  // nullptr: no highlight picture
    Style style;
    int width;
    int height;
};

const WordImage kWordImages[] = {
    {"P_Login", "-on", Style::Primary, 300, 48},
    {"toChina", "_on", Style::Secondary, 220, 30},
    {"toInt", "_on", Style::Secondary, 220, 30},
    {"china_ver", nullptr, Style::Badge, 180, 26},
    {"int_ver", nullptr, Style::Badge, 180, 26},
    {"P_Logout", "-on", Style::Secondary, 160, 36},
    {"P_Delete", "-on", Style::Secondary, 160, 36},
    {"P_import-data", "-on", Style::Primary, 220, 48},
    {"P_preference", "-on", Style::Secondary, 160, 36},
    {"memory", nullptr, Style::Caption, 120, 22},
    {"P_New-Version", "-on", Style::Secondary, 220, 36},
    {"P_Updata-Product", "-on", Style::Secondary, 220, 36},
    {"P_back", "-on", Style::Secondary, 160, 36},
};

using Painter = std::function<void(QPainter&, const QSizeF&)>;

bool writeImage(const QString& folder, const QString& name, QSize size, const Painter& paint) {
    // The device pixel ratio lets `paint` work in 1x units at both scales: a 300x48 image is
    // 600x96 pixels at 2x. A failed save returns at once, so a failed 1x file leaves the 2x file
    // unwritten.
    for (const int scale : {1, 2}) {
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // `paint` runs once per scale, so a word that does not fit is reported twice.
        paint(painter, QSizeF(size));
        painter.end();
        const QString file = folder + "/" + name + (scale == 2 ? "@2x.png" : ".png");
        if (!image.save(file)) {
            std::fprintf(stderr, "stridorun-wordimages: cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

// The largest font up to `pixelSize` at which the words fit `width`; nullopt-like 0 when none does.
int fittingSize(const QString& words, const std::string& language, int pixelSize, int minimum, qreal width,
                bool bold) {
    // Counts down from the wanted size and keeps the first one that fits: a Primary text box 264
    // wide tries 17, then 16, and so on down to `minimum`.
    for (int size = pixelSize; size >= minimum; --size) {
        QFont font = strido::applicationFont(language, size);
        font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
        if (QFontMetricsF(font).horizontalAdvance(words) <= width) return size;
    }
    return 0;
}

bool drawWords(QPainter& painter, const QRectF& box, const QString& words, const std::string& language,
               int pixelSize, bool bold, const QColor& colour, Qt::Alignment alignment, const QString& name) {
    // Words that still overflow at 10 pixels fail the build rather than being clipped.
    const int size = fittingSize(words, language, pixelSize, 10, box.width(), bold);
    if (size == 0) {
        std::fprintf(stderr, "stridorun-wordimages: \"%s\" does not fit %s\n", qPrintable(words), qPrintable(name));
        return false;
    }
    // The font is rebuilt with the same weight it was measured with, so the drawn width matches
    // the fitted one.
    QFont font = strido::applicationFont(language, size);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, alignment | Qt::AlignVCenter, words);
    return true;
}

QPainterPath pill(const QSizeF& size, qreal inset = 0) {
    QPainterPath path;
    // Shrinking every side by `inset` and rounding by half the height gives semicircular ends:
    // inset 1 on a 48-high button gives a 46-high rect with radius 23.
    const QRectF r(inset, inset, size.width() - 2 * inset, size.height() - 2 * inset);
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path;
}

bool drawButton(QPainter& painter, const QSizeF& size, const WordImage& image, const QString& words,
                const std::string& language, bool highlighted, const QString& name) {
    // Keeps 18 pixels clear on each side for the rounded ends: a 160-wide button leaves text 124
    // wide.
    const QRectF textBox(18, 0, size.width() - 36, size.height());
    switch (image.style) {
    case Style::Primary: {
        QLinearGradient fill(0, 0, 0, size.height());
        // Highlighting lightens both gradient stops, so the whole button brightens.
        fill.setColorAt(0, highlighted ? kAccentBright.lighter(104) : kAccentBright);
        fill.setColorAt(1, highlighted ? kAccentBright : kAccent);
        painter.fillPath(pill(size, 1), fill);
        return drawWords(painter, textBox, words, language, 17, true, Qt::white, Qt::AlignHCenter, name);
    }
    case Style::Secondary:
        painter.fillPath(pill(size, 1), QColor(255, 255, 255, highlighted ? 46 : 14));
        painter.setPen(QPen(QColor(255, 255, 255, highlighted ? 200 : 120), 1));
        // At inset 1.5 the 1-pixel outline lands just inside the filled pill at inset 1.
        painter.drawPath(pill(size, 1.5));
        return drawWords(painter, textBox, words, language, 13, false, Qt::white, Qt::AlignHCenter, name);
    case Style::Badge: {
        const QSizeF badge(size.width(), size.height());
        painter.fillPath(pill(badge, 1), QColor(255, 255, 255, 24));
        // drawWords sets its own pen afterwards, so the dot's NoPen does not hide the text.
        painter.setBrush(kAccent);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(16, size.height() / 2), 3.5, 3.5);
        // The text box starts at 26, clear of the dot at x 16 with radius 3.5, and ends 12 short
        // of the right edge.
        return drawWords(painter, QRectF(26, 0, size.width() - 38, size.height()), words, language, 12, false,
                         QColor(255, 255, 255, 225), Qt::AlignHCenter, name);
    }
    // Badge and Caption ignore `highlighted`; their entries have no highlight picture.
    case Style::Caption:
        return drawWords(painter, QRectF(0, 0, size.width(), size.height()), words, language, 13, false,
                         QColor(255, 255, 255, 210), Qt::AlignLeft, name);
    }
    // Reached only by a value outside the four styles, which counts as a failure.
    return false;
}

void drawBackground(QPainter& painter, const QSizeF& size, const QColor& top, const QColor& bottom, bool title) {
    QPainterPath window;
    window.addRoundedRect(QRectF(0, 0, size.width(), size.height()), 18, 18);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(window, fill);
    // The clip keeps the glow and lanes inside the rounded corners; restoring before the outline
    // keeps the border stroke from being cut.
    painter.save();
    painter.setClipPath(window);
    // A warm glow behind the title and two lanes of a running track along the bottom, kept faint.
    QRadialGradient glow(QPointF(size.width() / 2, 40), size.width() * 0.7);
    // The glow has kAccent's colour, fading to transparent at 0.7 of the width from just above the
    // title.
    glow.setColorAt(0, QColor(255, 122, 69, 48));
    glow.setColorAt(1, QColor(255, 122, 69, 0));
    painter.fillRect(QRectF(QPointF(0, 0), size), glow);
    painter.setBrush(Qt::NoBrush);
    for (int lane = 0; lane < 3; ++lane) {
        painter.setPen(QPen(QColor(255, 255, 255, 16 - lane * 4), 1.2));
        // Each lane is a circle centred below the bottom edge; in a 380x500 window the first has
        // radius 361 and centre 781.6, so only its top arc shows, from about y 421 down. Later
        // lanes are wider and fainter (alpha 16, 12, 8).
        const qreal r = size.width() * (0.95 + lane * 0.18);
        painter.drawEllipse(QPointF(size.width() * 0.5, size.height() + r * 0.78), r, r);
    }
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 36), 1));
    painter.drawPath(window);
    if (!title) return;
    // The title is drawn in the "en" font whatever the window's language, since the backgrounds
    // are language-free.
    QFont font = strido::applicationFont("en", 28);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    painter.setFont(font);
    const QRectF titleBox(0, 40, size.width(), 44);
    painter.setPen(Qt::white);
    QFontMetricsF metrics(font);
    const QString stride = "Strido";
    const QString run = "Run";
    // Both parts are measured together so the title is centred as one word; "Run" then starts at
    // the width of "Strido".
    const qreal total = metrics.horizontalAdvance(stride + run);
    const qreal left = (size.width() - total) / 2;
    painter.drawText(QRectF(left, titleBox.top(), total, titleBox.height()), Qt::AlignLeft | Qt::AlignVCenter, stride);
    painter.setPen(kAccentBright);
    painter.drawText(QRectF(left + metrics.horizontalAdvance(stride), titleBox.top(), total, titleBox.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, run);
}

void drawClose(QPainter& painter, const QSizeF& size, bool highlighted) {
    const QPointF centre(size.width() / 2, size.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, highlighted ? 60 : 18));
    // The disc is inset 1 pixel so its antialiased edge is not cut at the image border.
    painter.drawEllipse(centre, size.width() / 2 - 1, size.height() / 2 - 1);
    painter.setPen(QPen(QColor(255, 255, 255, highlighted ? 255 : 200), 1.6, Qt::SolidLine, Qt::RoundCap));
    // On the 26-pixel button each arm reaches about 4.4 pixels from the centre, a cross about 9
    // pixels across.
    const qreal arm = size.width() * 0.17;
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

QJsonObject readTable(const QString& resources, const char* language) {
    QFile file(resources + "/" + language + ".lproj/WordImages.json");
    // A missing file or one whose top level is not an object gives an empty table, so every word
    // of that language is reported as missing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Wrong usage exits with 2, a failed image or missing word with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: stridorun-wordimages RESOURCE_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    // The application object must exist before fonts are built or text is painted.
    QGuiApplication application(argc, argv);
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(output)) {
        std::fprintf(stderr, "stridorun-wordimages: cannot create %s\n", qPrintable(output));
        return 1;
    }
    bool ok = true;
    for (const char* language : kLanguages) {
        const QJsonObject table = readTable(resources, language);
        for (const WordImage& image : kWordImages) {
            const QString words = table.value(image.key).toString();
            const QString name = QString("%1_%2").arg(language, image.key);
            // A missing word marks failure but the other images are still drawn, so one run
            // reports every gap.
            if (words.isEmpty()) {
                std::fprintf(stderr, "stridorun-wordimages: no words for %s\n", qPrintable(name));
                ok = false;
                continue;
            }
            const QSize size(image.width, image.height);
            const std::string code = language;
            // writeImage is evaluated before `&& ok`, so every image is attempted after a failure,
            // and the lambda's update to `ok` is already made when it is read.
            ok = writeImage(output, name, size, [&](QPainter& p, const QSizeF& s) {
                     ok = drawButton(p, s, image, words, code, false, name) && ok;
                 }) && ok;
            // The highlight picture takes the same words and base name, with the suffix added:
            // "ja_toChina_on".
            if (image.highlightSuffix == nullptr) continue;
            ok = writeImage(output, name + image.highlightSuffix, size, [&](QPainter& p, const QSizeF& s) {
                     ok = drawButton(p, s, image, words, code, true, name) && ok;
                 }) && ok;
        }
    }
    // Every background is one 380x500 window with the title; the _B and _W variants differ only in
    // their gradient colours.
    const QSize windowSize(380, 500);
    const struct {
        const char* name;
        QColor top;
        QColor bottom;
    } backgrounds[] = {
        {"Login_B", QColor(0x24, 0x34, 0x4C), QColor(0x12, 0x1B, 0x29)},
        {"import-data_B", QColor(0x24, 0x34, 0x4C), QColor(0x12, 0x1B, 0x29)},
        {"import-data_W", QColor(0x3A, 0x4E, 0x68), QColor(0x22, 0x31, 0x45)},
        {"Preference_B", QColor(0x24, 0x34, 0x4C), QColor(0x12, 0x1B, 0x29)},
        {"Preference_W", QColor(0x3A, 0x4E, 0x68), QColor(0x22, 0x31, 0x45)},
    };
    for (const auto& background : backgrounds) {
        ok = writeImage(output, background.name, windowSize, [&](QPainter& p, const QSizeF& s) {
                 drawBackground(p, s, background.top, background.bottom, true);
             }) && ok;
    }
    // The close images have no words and no language prefix.
    ok = writeImage(output, "close", QSize(26, 26), [](QPainter& p, const QSizeF& s) { drawClose(p, s, false); }) && ok;
    ok = writeImage(output, "close-on", QSize(26, 26), [](QPainter& p, const QSizeF& s) { drawClose(p, s, true); }) && ok;
    return ok ? 0 : 1;
}
