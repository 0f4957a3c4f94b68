/*
 * Adds the Latin cuts to Qt's font database for English only, once per process; files() looks for
 * them beside the installed program or else in the build-time font directory.
 */
#include "ui/latin_face.h"

#include "core/log.h"
#include "core/resource_paths.h"

#include <QFontDatabase>
#include <QString>

namespace strido {

bool LatinFace::addFor(const std::string& language) {
    if (language != "en") return false;
    // The static initializer loads the files once; later calls return the cached result.
    static const bool added = [] {
        bool all = true;
        for (const std::string& file : files()) {
            // addApplicationFont returns -1 on failure; each missing file is logged and the other
            // one still loads.
            if (QFontDatabase::addApplicationFont(QString::fromStdString(file)) >= 0) continue;
            Log::line("No Latin face " + file + ": English text takes its letters from the full typeface");
            all = false;
        }
        return all;
    }();
    return added;
}

std::vector<std::string> LatinFace::files() {
    // Installed, the faces sit with the other resources beside the program.
    const std::string installed = installedResourceDirectory(executablePath());
    // An empty result means the program is not installed, so the build-time directory is used.
    const std::string directory = installed.empty() ? std::string(STRIDO_FONT_DIR) : installed + "/fonts";
    return {directory + "/StridoRunLatin-Regular.otf", directory + "/StridoRunLatin-Bold.otf"};
}

}  // namespace strido
