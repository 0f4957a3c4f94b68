#pragma once

#include "core/delegate_ref.h"

#include <cstdint>

namespace strido {

class HTTPRequest;

// Receiver of a request's outcome and of its progress. Every operation is optional: the empty
// bodies stand for "does not answer to it". All calls arrive on the main thread (directly when the
// request runs synchronously there).
class HTTPRequestDelegate : public virtual Trackable {
public:
    // Default finish and failure operations; a request may name others of the delegate's class
    // with setDidFinishSelector / setDidFailSelector.
    virtual void requestFinished(HTTPRequest& /*request*/) {}
    virtual void requestFailed(HTTPRequest& /*request*/) {}

    // Progress receivers: byte increments since the previous report (request:didSendBytes: and
    // request:didReceiveBytes:).
    virtual void requestDidSendBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
    virtual void requestDidReceiveBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
};

}  // namespace strido
