/*
 * Answers the request layer's HTTP messages in process by handing each one to the web service
 * simulator and bringing the reply back through the main loop. The constructor points the
 * simulator at the port and installs the transport globally, and the destructor removes it again.
 * A request that is not synchronous raises a shared counter and schedules a loop timer after the
 * simulator's delay. The timer lowers the counter and hands the answer over, so answersUnderWay
 * counts replies scheduled but not yet delivered. While the simulator is stopped, every reply
 * carries no answer.
 */
#include "in_process_web_service.h"

#include "http/http_request.h"
#include "tools/websim/web_service_simulator.h"

namespace strido::test {
namespace {

// Builds the status line's phrase from the simulator's numeric status; any code not listed gets a
// generic phrase.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Path and query of an absolute address.
std::string targetOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string target = path == std::string::npos ? "/" : url.substr(path);
    return target.substr(0, target.find('#'));
}

}  // namespace

class InProcessWebService::Transport : public HTTPTransport {
public:
    Transport(MainLoop& loop, WebServiceSimulator& web, std::shared_ptr<int> underWay)
        : loop_(loop), web_(web), underWay_(std::move(underWay)) {}

    void send(HTTPMessage message, bool synchronous, Reply reply) override {
        // Stays empty while the simulator is stopped, so the reply receives no answer, as if
        // nothing were reachable.
        std::optional<HTTPAnswer> answer;
        double delay = 0;
        if (web_.isRunning()) {
            const auto direct = web_.answerDirectly(message.method, targetOf(message.url), message.headers,
                                                    std::string(message.body.begin(), message.body.end()));
            answer = HTTPAnswer{direct.status, reasonPhrase(direct.status), direct.headers,
                                Bytes(direct.body.begin(), direct.body.end())};
            delay = direct.delaySeconds;
        }
        // A synchronous request blocks the main thread: its answer cannot wait for the loop.
        if (synchronous) {
            reply(std::move(answer));
            return;
        }
        // The counter is raised before scheduling and lowered inside the timer. The lambda holds
        // its own copy of the shared pointer, so the counter outlives the transport's owner if the
        // timer fires later.
        ++*underWay_;
        loop_.schedule(delay, [&web = web_, delay, underWay = underWay_, reply = std::move(reply),
                               answer = std::move(answer)]() mutable {
            --*underWay;
            // A service stopped while it held the answer back cut the connection instead.
            if (delay > 0 && !web.isRunning()) answer.reset();
            reply(std::move(answer));
        });
    }

private:
    MainLoop& loop_;
    WebServiceSimulator& web_;
    std::shared_ptr<int> underWay_;
};

InProcessWebService::InProcessWebService(MainLoop& loop, WebServiceSimulator& web, int port)
    : underWay_(std::make_shared<int>(0)), transport_(std::make_shared<Transport>(loop, web, underWay_)) {
    web.serveDirectly(port);
    // The transport is process-wide, and the destructor sets it back to null, so only one of these
    // objects can be in effect at a time.
    HTTPRequest::setTransport(transport_);
}

InProcessWebService::~InProcessWebService() { HTTPRequest::setTransport(nullptr); }

}  // namespace strido::test
