#pragma once

#include <string>

#include "core/delegate_ref.h"

namespace strido {

// Receives the archive wrapper's error texts and overwrite questions. Both operations are optional.
class ZipArchiveDelegate : public virtual Trackable {
public:
    virtual void zipErrorMessage(const std::string& /*message*/) {}
    // Answers whether the existing file at `path` may be replaced; a delegate that does not care allows it.
    virtual bool zipShouldOverwrite(const std::string& /*path*/) { return true; }
};

}  // namespace strido
