#pragma once

#include <QFont>

#include <string>

namespace strido {

// The typeface every window and word image uses for an interface language: Noto Sans CJK in the
// language's own regional forms (Japanese kanji differ from Chinese hanzi), whose Latin letters also
// serve English, so all four languages look like one product. English takes those letters from their
// own cut (LatinFace) when the program has added it.
QFont applicationFont(const std::string& language, int pixelSize);

}  // namespace strido
