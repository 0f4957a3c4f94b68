/*
 * Finds and caches the word images as icons whose engines decode each picture on first use, and
 * looks up the words an image carries in a per-language JSON table. Icons, engines and tables stay
 * in the one shared instance for the program's life, and prefetch goes through icon so that the
 * engine exists before its read starts.
 */
#include "ui/word_images.h"

#include "core/log.h"
#include "core/resource_paths.h"
#include "ui/word_image_engine.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace strido {
namespace {

// A name has a language only when its prefix before the underscore is one of these; any other,
// such as "ko_X", counts as having none.
constexpr const char* kLanguages[] = {"zh-Hant", "zh-Hans", "ja", "en"};

// "ja_P_Login-on" → ("ja", "P_Login"); a name without a language prefix has an empty language.
std::pair<std::string, std::string> splitName(const std::string& name) {
    for (const char* language : kLanguages) {
        const std::string prefix = std::string(language) + "_";
        if (name.rfind(prefix, 0) != 0) continue;
        std::string base = name.substr(prefix.size());
        // Both endings are tried in turn, so "ja_A_on-on" gives "A"; a base no longer than the
        // ending, such as "-on", is kept whole.
        for (const char* suffix : {"-on", "_on"}) {
            const std::string s = suffix;
            if (base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0) {
                base.resize(base.size() - s.size());
            }
        }
        return {language, base};
    }
    return {"", name};
}

}  // namespace

WordImages& WordImages::shared() {
    static WordImages images;
    return images;
}

std::string WordImages::directory() {
    const std::string fromEnvironment = environmentValue("STRIDORUN_IMAGE_DIR");
    if (!fromEnvironment.empty()) return fromEnvironment;
    // Installed, the images sit with the other resources beside the program.
    const std::string installed = installedResourceDirectory(executablePath());
    return installed.empty() ? std::string(STRIDO_IMAGE_DIR) : installed + "/images";
}

QIcon WordImages::icon(const std::string& name) {
    // Missing images are cached too, as empty icons, so the file system is checked at most once
    // per name.
    if (const auto found = icons_.find(name); found != icons_.end()) return found->second;
    const QString base = QString::fromStdString(directory() + "/" + name);
    QIcon icon;
    if (QFileInfo::exists(base + ".png")) {
        const QString doubleFile = QFileInfo::exists(base + "@2x.png") ? base + "@2x.png" : QString();
        // Only the file's header is read here; the pictures when they are first drawn.
        auto* engine = new WordImageEngine(base + ".png", doubleFile, WordImageEngine::pngReader(base + ".png")->size());
        icon = QIcon(engine);
        engines_.emplace(name, engine);
    } else if (reportedMissing_.insert(name).second) {
        Log::line("No image " + name + " in " + directory());
    }
    icons_.emplace(name, icon);
    return icon;
}

void WordImages::prefetch(const std::string& name, qreal scale) {
    icon(name);
    if (const auto found = engines_.find(name); found != engines_.end()) found->second->prefetch(scale);
}

QString WordImages::words(const std::string& name) {
    const auto [language, base] = splitName(name);
    if (language.empty()) return {};
    auto found = wordsByLanguage_.find(language);
    // A language's table is read on its first lookup and kept even when the file cannot be opened
    // or parsed, so it is never retried; values that are not strings become empty.
    if (found == wordsByLanguage_.end()) {
        std::map<std::string, QString> table;
        QFile file(QString::fromStdString(resourceDirectory() + "/" + language + ".lproj/WordImages.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it) table[it.key().toStdString()] = it.value().toString();
        }
        found = wordsByLanguage_.emplace(language, std::move(table)).first;
    }
    const auto word = found->second.find(base);
    return word == found->second.end() ? QString() : word->second;
}

}  // namespace strido
