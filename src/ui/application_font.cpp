#include "ui/application_font.h"

#include "ui/latin_face.h"

#include <QStringList>

namespace strido {

QFont applicationFont(const std::string& language, int pixelSize) {
    QString family = "Noto Sans CJK JP";
    if (language == "zh-Hans") family = "Noto Sans CJK SC";
    if (language == "zh-Hant") family = "Noto Sans CJK TC";
    QStringList families{family, "DejaVu Sans", "sans-serif"};
    // English text is all Latin letters: their own cut comes first when the program added it.
    if (language == "en") families.prepend(LatinFace::kFamily);
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace strido
