/*
 * Makes one HEAD request through libcurl and sorts the outcome into answered, TLS failure, timed
 * out or, by default, unreachable, reading the Date header along the way so the server's clock can
 * be compared with this one. libcurl calls collectHeader for each header line, and it fills a
 * Headers record that head then parses with libcurl's date parser. Every option is set before the
 * request, and a refusal stops the probe before anything is sent. describeOffset turns a clock
 * difference into words with plural.
 */
#include "http/server_probe.h"

#include "http/curl_easy_options.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/header_text.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace strido {
namespace {

// A Date header is short; anything longer, or more header bytes than this, is not read further.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Shared between head and collectHeader through CURLOPT_HEADERDATA: the last Date value seen, and
// the running count of header bytes that enforces the cap.
struct Headers {
    std::optional<std::string> date;
    std::size_t bytes = 0;
};

// Lines without a colon, such as the status line and the blank line that ends the headers, are
// passed over. The name is matched case-insensitively, and a later Date line replaces an earlier
// one.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& headers = *static_cast<Headers*>(user);
    const std::size_t length = size * count;
    headers.bytes += length;
    // libcurl treats a return that differs from the byte count as an error and ends the transfer,
    // so an oversized answer finishes with a failure code and is reported as Unreachable.
    if (headers.bytes > kMaxHeaderBytes) return 0;
    const std::string_view line(data, length);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    if (HeaderText::lowerCase(std::string(line.substr(0, colon))) == "date") {
        headers.date = HeaderText::trim(std::string(line.substr(colon + 1)));
    }
    return length;
}

// CURL_CA_BUNDLE wins over SSL_CERT_FILE, and an empty value counts as unset; nullptr leaves
// libcurl's default authority file in place.
const char* certificateAuthorityFile() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

// For example, (1, "hour") gives "1 hour", and (0, "minute") gives "0 minutes".
std::string plural(std::int64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

// Positive when the server's clock is later than this one.
std::optional<std::int64_t> ServerProbe::Result::clockOffset() const {
    if (!serverDate) return std::nullopt;
    return *serverDate - localTime;
}

ServerProbe::Result ServerProbe::head(const std::string& url, bool verifyPeer, double timeoutSeconds) {
    Result result;
    const auto& c = curl();
    // With no usable library, the outcome stays Unreachable and the library's own problem text
    // becomes the error.
    if (!c.usable()) {
        result.error = c.problem;
        return result;
    }
    CurlEasy easy(c.easy_init());
    if (!easy) {
        result.error = "libcurl could not make a request";
        return result;
    }
    // Zero-filled, so its first byte shows whether libcurl wrote a message.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    Headers headers;
    CurlEasyOptions options(easy.get());
    options.text<CURLOPT_URL>(url.c_str());
    options.text<CURLOPT_PROTOCOLS_STR>("http,https");
    options.number<CURLOPT_NOBODY>(1L);
    options.number<CURLOPT_NOSIGNAL>(1L);
    // Redirects are not followed, so the status and Date come from the first server that answers.
    options.number<CURLOPT_FOLLOWLOCATION>(0L);
    options.pointer<CURLOPT_ERRORBUFFER>(errorText.data());
    // Fractions of a millisecond are dropped; for example, 2.5 seconds becomes 2500 ms.
    options.number<CURLOPT_TIMEOUT_MS>(static_cast<long>(timeoutSeconds * 1000));
    options.callback<CURLOPT_HEADERFUNCTION>(&collectHeader);
    options.pointer<CURLOPT_HEADERDATA>(&headers);
    options.number<CURLOPT_SSL_VERIFYPEER>(verifyPeer ? 1L : 0L);
    options.number<CURLOPT_SSL_VERIFYHOST>(verifyPeer ? 2L : 0L);
    if (const char* authority = certificateAuthorityFile()) options.text<CURLOPT_CAINFO>(authority);
    // NOPROXY "*" sends plain http straight to the host, whatever proxy the environment names.
    if (url.rfind("http://", 0) == 0) options.text<CURLOPT_NOPROXY>("*");
    if (!options.refusal().empty()) {
        result.error = options.refusal();
        return result;
    }

    const CURLcode code = c.easy_perform(easy.get());
    // Taken after perform returns, and the Date is read even when the transfer failed, so a clock
    // can still be learnt from headers that arrived before an error.
    result.localTime = static_cast<std::int64_t>(std::time(nullptr));
    if (headers.date) {
        // getdate gives -1 for text it cannot parse, and serverDate then stays empty.
        const time_t parsed = c.getdate(headers.date->c_str(), nullptr);
        if (parsed != static_cast<time_t>(-1)) result.serverDate = static_cast<std::int64_t>(parsed);
    }
    if (code == CURLE_OK) {
        result.outcome = Outcome::Answered;
        return result;
    }
    // libcurl's detailed message is preferred over the generic text for the code.
    result.error = errorText[0] != '\0' ? errorText.data() : c.easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        result.outcome = Outcome::TimedOut;
    } else if (isTlsFailure(code)) {
        result.outcome = Outcome::TlsFailed;
    }
    // Any other failure code keeps the default outcome, Unreachable.
    return result;
}

bool ServerProbe::isTlsFailure(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
    }
}

// Worked example: -3907 becomes (3907 + 30) / 60 * 60 = 3900, which is 0 days, 1 hour and 5
// minutes, giving "1 hour 5 minutes ahead of". Likewise 86390 rounds to 86400, giving "1 day
// behind".
std::string ServerProbe::describeOffset(std::int64_t serverMinusLocal) {
    // To the nearest minute: the Date header counts whole seconds and the answer takes its time to come,
    // so a clock a day off reads as a few seconds short of a day.
    const std::int64_t seconds = ((serverMinusLocal < 0 ? -serverMinusLocal : serverMinusLocal) + 30) / 60 * 60;
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    std::string amount;
    // Only the two largest units are shown: with whole days, minutes are dropped, and an offset
    // under 30 seconds reads "0 minutes".
    if (days > 0) {
        amount = plural(days, "day") + (hours > 0 ? " " + plural(hours, "hour") : "");
    } else if (hours > 0) {
        amount = plural(hours, "hour") + (minutes > 0 ? " " + plural(minutes, "minute") : "");
    } else {
        amount = plural(minutes, "minute");
    }
    return amount + (serverMinusLocal < 0 ? " ahead of" : " behind");
}

}  // namespace strido
