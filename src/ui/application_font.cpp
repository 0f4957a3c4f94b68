#include "ui/application_font.h"

#include <QStringList>

namespace strido {

QFont applicationFont(const std::string& language, int pixelSize) {
    QString family = "Noto Sans CJK JP";
    if (language == "zh-Hans") family = "Noto Sans CJK SC";
    if (language == "zh-Hant") family = "Noto Sans CJK TC";
    QFont font;
    font.setFamilies({family, "DejaVu Sans", "sans-serif"});
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace strido
