#pragma once

#include <map>
#include <string>

namespace strido {

// An error that carries detail: (domain, code, user information), as "HTTPRequestErrorDomain"
// or the POSIX domain use it.
struct ErrorValue {
    std::string domain;
    long code = 0;
    std::map<std::string, std::string> userInfo;

    std::string localizedDescription() const {
        const auto found = userInfo.find(kLocalizedDescriptionKey);
        return found == userInfo.end() ? std::string{} : found->second;
    }

    static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* kFilePathKey = "NSFilePath";
};

}  // namespace strido
