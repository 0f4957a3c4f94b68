#pragma once

#include <map>
#include <string>

namespace strido {

// How failures travel in this program. No layer throws: a failure the caller acts on at once is a return
// value (false, an empty optional, an outcome code); one that must carry detail is an ErrorValue; one found
// later, on a background thread or a timer, reaches a delegate or handler on the main thread. Each layer's
// main header says which of these it uses; a layer never hands a failure to another in a form of its own.
//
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
