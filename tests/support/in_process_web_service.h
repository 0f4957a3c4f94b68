#pragma once

#include "core/main_loop.h"
#include "http/http_transport.h"

#include <memory>

namespace strido {
class WebServiceSimulator;
}

namespace strido::test {

// The web service simulator answering in the test's own process: installed as the request layer's
// transport, it hands every message to the simulator directly and brings the answer back as a timer of
// the main loop (after the time a stall fault holds it), so an answer arrives on the loop's clock and
// nowhere else. A stopped simulator is a service nobody reaches. The request layer's own rules (address
// checks, redirects, cookies, decoding, downloads) run as they do over the network.
//
// Installed for the object's lifetime; one at a time.
class InProcessWebService {
public:
    // The simulator serves at the given port's address, with nothing listening.
    InProcessWebService(MainLoop& loop, WebServiceSimulator& web, int port = 8);
    ~InProcessWebService();
    InProcessWebService(const InProcessWebService&) = delete;
    InProcessWebService& operator=(const InProcessWebService&) = delete;

    // Answers sent and not yet delivered.
    int answersUnderWay() const { return *underWay_; }

private:
    class Transport;

    std::shared_ptr<int> underWay_;
    std::shared_ptr<Transport> transport_;
};

}  // namespace strido::test
