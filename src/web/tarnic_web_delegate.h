#pragma once

#include "core/delegate_ref.h"
#include "web/tarnic_web_upload_result.h"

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
    // The service's answer to an upload it took.
    virtual void uploadResult(const TarnicWebUploadResult& result) { (void)result; }
};

}  // namespace strido
