#include "settings/app_language.h"

#include "core/ascii_text.h"
#include "core/resource_paths.h"

#include <algorithm>
#include <array>
#include <vector>

namespace strido {
namespace {

// "zh_TW.UTF-8@xyz" -> "zh-TW": the POSIX name without its code set and modifier, in tag form.
std::string tagFromPosixName(const std::string& name) {
    std::string tag = name.substr(0, name.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// Chinese names that carry only a region get the script that region writes: Taiwan, Hong Kong and Macau
// use Traditional characters, the others (and a bare "zh") Simplified.
std::string withChineseScript(const std::string& tag) {
    const auto parts = AsciiText::split(tag, '-');
    if (AsciiText::lowerCase(parts.front()) != "zh") return tag;
    if (tag.find("Hant") != std::string::npos || tag.find("Hans") != std::string::npos) return tag;
    static constexpr std::array<const char*, 3> kTraditionalRegions{"TW", "HK", "MO"};
    const bool traditional = std::any_of(parts.begin() + 1, parts.end(), [](const std::string& part) {
        return std::find(kTraditionalRegions.begin(), kTraditionalRegions.end(), AsciiText::upperCase(part)) !=
               kTraditionalRegions.end();
    });
    return std::string(traditional ? "zh-Hant" : "zh-Hans") + tag.substr(parts.front().size());
}

}  // namespace

std::string appLanguageForName(const std::string& name) {
    const std::string tag = withChineseScript(tagFromPosixName(name));
    if (tag.find("zh-Hant") != std::string::npos) return "zh-Hant";
    if (tag.find("zh-Hans") != std::string::npos) return "zh-Hans";
    if (tag.find("ja") != std::string::npos) return "ja";
    return "en";
}

std::string preferredAppLanguage() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = environmentValue(variable);
        const std::string first = value.substr(0, value.find(':'));
        if (!first.empty()) return appLanguageForName(first);
    }
    return "en";
}

}  // namespace strido
