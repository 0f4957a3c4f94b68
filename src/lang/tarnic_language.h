#pragma once

#include <optional>
#include <string>

namespace strido {

// Errors: a missing table or key is never a failure: the lookup falls back to the given text or the key,
// so a window always has something to show.
//
// The process-wide text lookup. Each language has a folder "<code>.lproj" under the resource folder
// holding its strings table "Localizable.json" (a flat JSON object of key to text).
class TarnicLanguage {
public:
    TarnicLanguage() = delete;

    // Logs "preferredLang: <code>" and loads "<code>.lproj"; a later call replaces the table. A missing
    // folder leaves no table loaded.
    static void setLanguage(const std::string& code);

    // The text for key; when the table lacks it, alter if given and not empty, else the key itself.
    // Empty text while no table is loaded.
    static std::string get(const std::string& key, const std::optional<std::string>& alter = std::nullopt);

    // The application's main table, for texts shown outside the windows (desktop notifications): the
    // current language's table, or the English one while none is loaded; the key itself when missing.
    static std::string mainString(const std::string& key);
};

}  // namespace strido
