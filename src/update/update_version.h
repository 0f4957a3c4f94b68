#pragma once

#include <string>

namespace strido {

// The versions an update may carry: dotted numbers ("1.0.0", "1.10.2"), each part digits only, at most
// kMaxLength characters. Nothing else orders without doubt: a pre-release ("1.0.0-rc"), a build mark
// ("1.0.0+1") or a letter ("1.0.0a") would rank above its own release as text, so any signed archive
// of one could be replayed over the release.
class UpdateVersion {
public:
    UpdateVersion() = delete;

    static constexpr std::size_t kMaxLength = 40;

    static bool valid(const std::string& text);
    // Orders two valid versions part by part as numbers, a missing part counting as 0 ("1.0" equals
    // "1.0.0"). <0, 0 or >0 like strcmp.
    static int compare(const std::string& a, const std::string& b);
};

}  // namespace strido
