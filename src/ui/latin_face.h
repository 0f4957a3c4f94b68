#pragma once

#include <string>
#include <vector>

namespace strido {

// Latin cuts of the interface typeface, made at build time (tools/fonts/latin_face.py): the same
// outlines, advances and metrics as the Latin letters of Noto Sans CJK, regular and bold, in faces of a
// few hundred glyphs. English windows show Latin text only, and with the cuts they need not load the
// whole CJK face, about 2.5 MiB and a few milliseconds at each start. The other languages never use them.
class LatinFace {
public:
    static constexpr const char* kFamily = "StridoRun Latin";

    // Adds the cuts to the program's fonts for English; true when they are there to use. Without the
    // files, English text falls back to the CJK face, which looks the same.
    static bool addFor(const std::string& language);

    static std::vector<std::string> files();
};

}  // namespace strido
