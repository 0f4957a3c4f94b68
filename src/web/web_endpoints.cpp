/*
 * Builds the web service's addresses, query strings, user agent and sign-in bodies as stateless
 * static functions. Each address is the given server base plus a fixed path, with values appended
 * as they are. The sign-in and validate bodies share one helper and differ only in the key that
 * carries the name.
 */
#include "web/web_endpoints.h"

#include <nlohmann/json.hpp>

namespace strido {

namespace {

std::string credentialsBody(const char* nameKey, const std::string& name, const std::string& password) {
    // An ordered object keeps the name before the password, the order the service was always sent.
    nlohmann::ordered_json body;
    body[nameKey] = name;
    body["password"] = password;
    // Indent -1 gives one compact line, and the false writes non-ASCII text as UTF-8 rather than
    // escapes. The replace handler turns invalid bytes into U+FFFD instead of letting dump throw.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// For example, tool version "1.2" gives "StridoRun MacOS 1.2".
std::string WebEndpoints::userAgent(const std::string& toolVersion) {
    return "StridoRun MacOS " + toolVersion;
}

std::string WebEndpoints::loginUrl(const std::string& accountServer) {
    return accountServer + "/ultima/aaa/login";
}

std::string WebEndpoints::validateUrl(const std::string& accountServer) {
    return accountServer + "/api/account/validate";
}

std::string WebEndpoints::uploadUrl(const std::string& runServer) {
    return runServer + "/activity/uploadFile?type=kelvarowatch";
}

std::optional<std::string> WebEndpoints::firmwareCheckUrl(int deviceKind, const std::string& runServer,
                                                          const FirmwareQuery& query) {
    const char* path = nullptr;
    switch (deviceKind) {
    case 1: path = "/app/checkFwVersion"; break;
    case 2: path = "/vendor/CheckHalvexFwVersion"; break;
    default: return std::nullopt;
    }
    // For example, kind 1, server "S", gid "g" and every other field empty give
    // "S/app/checkFwVersion?gid=g&timeZone=&apVer=&fwVer=&bootVer=&lang=".
    return runServer + path + "?gid=" + query.gid + "&timeZone=" + query.timeZone + "&apVer=" +
           query.toolVersion + "&fwVer=" + query.fwVersion + "&bootVer=" + query.bootLoaderVersion +
           "&lang=" + query.lang;
}

std::string WebEndpoints::toolCheckUrl(const std::string& runServer, const std::string& toolVersion,
                                       const std::string& lang) {
    return runServer + "/app/checkPcClientVersion?version=" + toolVersion + "&lang=" + lang;
}

std::string WebEndpoints::loginBody(const std::string& name, const std::string& password) {
    // Sign-in sends the name under "username"; validateBody sends it under "email".
    return credentialsBody("username", name, password);
}

std::string WebEndpoints::validateBody(const std::string& email, const std::string& password) {
    return credentialsBody("email", email, password);
}

}  // namespace strido
