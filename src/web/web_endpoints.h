#pragma once

#include <optional>
#include <string>

namespace strido {

// The wire formats of the web service: paths, query strings, JSON bodies and the user agent. Values are
// put into paths and queries as they are, without percent-encoding, because that is what the service
// has always been sent.
class WebEndpoints {
public:
    static constexpr const char* kJsonContentType = "text/json";
    static constexpr const char* kUploadFileKey = "files[]";

    // What the firmware check tells the server about the tool and the watch.
    struct FirmwareQuery {
        std::string gid;
        std::string timeZone;
        std::string toolVersion;
        std::string fwVersion;
        std::string bootLoaderVersion;
        std::string lang;
    };

    static std::string userAgent(const std::string& toolVersion);

    static std::string loginUrl(const std::string& accountServer);
    static std::string validateUrl(const std::string& accountServer);
    static std::string uploadUrl(const std::string& runServer);
    // Only device kinds 1 and 2 have a firmware check; any other kind has no address.
    static std::optional<std::string> firmwareCheckUrl(int deviceKind, const std::string& runServer,
                                                       const FirmwareQuery& query);
    static std::string toolCheckUrl(const std::string& runServer, const std::string& toolVersion,
                                    const std::string& lang);

    // JSON bodies with every text escaped as a JSON string; bytes that are not UTF-8 become U+FFFD
    // rather than making the request impossible to build.
    static std::string loginBody(const std::string& name, const std::string& password);
    static std::string validateBody(const std::string& email, const std::string& password);
};

}  // namespace strido
