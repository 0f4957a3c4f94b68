#pragma once

#include <string>

namespace strido {

// The interface language code ("zh-Hant", "zh-Hans", "ja" or "en") for a preferred-language name, either a
// POSIX locale name ("zh_TW.UTF-8", "ja_JP", "C") or a language tag ("zh-Hant-TW").
std::string appLanguageForName(const std::string& name);

// The first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not empty (its first entry when it is
// a colon list), mapped by appLanguageForName; "en" when none is set.
std::string preferredAppLanguage();

}  // namespace strido
