#pragma once

#include "core/bytes.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strido {

// One request message as it would go on the wire: method, absolute address, the headers the request
// composed (cookies, user agent and encoding included) and the whole body.
struct HTTPMessage {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

// The answer to one message: status, reason phrase, headers in the order sent, and the body as sent
// (still gzip-encoded when its headers say so).
struct HTTPAnswer {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

// Where request messages go in place of libcurl. The request layer keeps every rule of its own (the
// address checks, redirects, cookies, decoding, size bounds, downloads, reports); a transport only
// carries one message and brings back its answer. Without one installed (HTTPRequest::setTransport)
// every request goes over libcurl; a service that runs in the same process, on the main loop, can
// stand in for the network by being installed instead.
class HTTPTransport {
public:
    // Called once, on the main thread: with the answer, or with nothing when no server could be reached.
    using Reply = std::function<void(std::optional<HTTPAnswer>)>;

    virtual ~HTTPTransport() = default;
    // Sends one message, on the main thread. For a synchronous request the reply must have been made
    // when this returns; otherwise it comes later, from the main loop.
    virtual void send(HTTPMessage message, bool synchronous, Reply reply) = 0;
};

}  // namespace strido
