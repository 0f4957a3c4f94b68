#pragma once

#include "core/delegate_ref.h"

#include <cstdint>

namespace strido {

class HTTPRequest;

// Receiver of everything a request reports: its outcome and its progress. Every operation is optional:
// the empty bodies stand for "does not answer to it". All calls arrive on the main thread (directly when
// the request runs synchronously there). One delegate may serve many requests; the request is passed
// with every call so it can tell them apart.
class HTTPRequestDelegate : public virtual Trackable {
public:
    // A request reports one of these, once, when it ends.
    virtual void requestFinished(HTTPRequest& /*request*/) {}
    virtual void requestFailed(HTTPRequest& /*request*/) {}

    // Bytes of the body sent, and of the answer's body received, since the previous report.
    virtual void requestDidSendBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
    virtual void requestDidReceiveBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
};

}  // namespace strido
