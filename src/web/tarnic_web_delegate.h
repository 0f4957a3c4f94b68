#pragma once

#include "core/delegate_ref.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace strido {

// Receives the web manager's results on the main thread. Every operation is optional: the empty bodies
// are what a window that does not care about one of them gets.
class TarnicWebDelegate : public virtual Trackable {
public:
    ~TarnicWebDelegate() override = default;

    // action is a TarnicWebAction, errorCode a TarnicWebErrorCode or an HTTP status.
    virtual void actionResultOfTarnicWeb(int action, int errorCode) { (void)action, (void)errorCode; }
    // Bytes of the upload body sent since the previous call.
    virtual void uploadProgress(std::int64_t bytes) { (void)bytes; }
    // Bytes of a download received since the previous call.
    virtual void downloadProgress(std::int64_t bytes) { (void)bytes; }
    // The server's "found" and "inserted" of a successful upload, each null when the answer lacks it.
    virtual void uploadResult(const nlohmann::json& found, const nlohmann::json& inserted) {
        (void)found, (void)inserted;
    }
};

}  // namespace strido
