#pragma once

#include "device/tarnic_device_types.h"

namespace strido {

// The one watch request a window waits for. A report of any other request (one the window gave up on,
// one another window or an earlier job made) is none of its business, so a job goes on from one
// place at a time.
class AwaitedRequest {
public:
    // Waits for the request an operation returned; kNoTarnicRequest (a refused start) waits for none.
    void await(TarnicRequest request) { request_ = request; }
    void clear() { request_ = kNoTarnicRequest; }
    bool waiting() const { return request_ != kNoTarnicRequest; }
    bool awaits(TarnicRequest request) const { return request_ != kNoTarnicRequest && request == request_; }
    // Whether a report of `request` about `action` is one the window waits for; the others are logged.
    bool answeredBy(TarnicRequest request, int action) const;

private:
    TarnicRequest request_ = kNoTarnicRequest;
};

}  // namespace strido
