#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace strido {

// One HEAD request to a server, made on the calling thread and bounded in time, to learn whether it
// can be reached, whether its certificate holds, and what time it says it is. Nothing is sent but the
// request line and libcurl's usual headers: no cookie, no credential, no body.
struct ServerProbe {
    enum class Outcome {
        Answered,     // a status line and headers came back
        TlsFailed,    // the handshake or the certificate check failed
        Unreachable,  // no connection (refused, no route, name not found)
        TimedOut,
    };

    struct Result {
        Outcome outcome = Outcome::Unreachable;
        std::string error;                     // libcurl's words for a failure, empty when answered
        std::optional<std::int64_t> serverDate; // the answer's Date header, seconds since 1970
        std::int64_t localTime = 0;             // this computer's clock when the answer arrived
        // Server time minus local time, when the server said what time it is.
        std::optional<std::int64_t> clockOffset() const;
    };

    // An offset from the server's clock beyond this makes certificates look not yet valid or expired.
    static constexpr std::int64_t kClockTolerance = 5 * 60;

    // verifyPeer false reads the Date of a server whose certificate does not check out; only the clock
    // is learnt from such an answer. Plain http never goes through a proxy (it only goes to this machine).
    static Result head(const std::string& url, bool verifyPeer, double timeoutSeconds);

    // Whether a libcurl result code is a TLS failure (handshake, certificate, authority file).
    static bool isTlsFailure(int curlCode);

    // "3 hours 5 minutes ahead of" / "1 day behind": how far this computer's clock is off.
    static std::string describeOffset(std::int64_t serverMinusLocal);
};

}  // namespace strido
