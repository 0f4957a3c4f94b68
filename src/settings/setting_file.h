#pragma once

#include <map>
#include <optional>
#include <string>

namespace strido {

// The settings file on disk: a property-list dictionary of strings.
class SettingFile {
public:
    SettingFile() = delete;

    // The dictionary's string entries (entries of other kinds are left out); nothing when the file is
    // missing, empty, not a regular file, over 1 MiB, not a property list (XML or binary), a binary list
    // that would expand far beyond its size, or not a dictionary.
    static std::optional<std::map<std::string, std::string>> load(const std::string& path);

    // Writes the dictionary as an XML property list through a temporary file in the same folder that then
    // replaces the old file, so a crash leaves either the old or the new file; the file is readable by its
    // owner only. False (logged, and the reason in *why when given) on failure, leaving the old file in place.
    static bool save(const std::string& path, const std::map<std::string, std::string>& dict,
                     std::string* why = nullptr);
};

}  // namespace strido
