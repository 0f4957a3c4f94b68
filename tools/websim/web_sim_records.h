#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace strido {

// One request as the simulator received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header, names compared without regard to case; empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// What the simulator made of one activity upload, refused or not.
struct UploadRecord {
    int status = 0;                     // the status answered
    std::string account;                // account of the session cookie, empty without a valid one
    std::string cookieHeader;           // the "Cookie" header as sent
    std::string fileKey;                // form key of the file part
    std::string fileName;               // file name of the file part
    std::uint64_t archiveSize = 0;      // bytes of the uploaded archive
    std::uint64_t dlBinSize = 0;        // bytes of "dl.bin" inside it, 0 when there was none
    int found = 0;                      // runs marked for upload in the run index
    std::vector<int> insertedRuns;      // run numbers newly inserted
    std::vector<std::string> actionUrls;
    std::string error;                  // why it was refused
};

// A scripted misbehaviour for the requests to one path (or to every path).
struct WebSimFault {
    enum class Encoding { Plain, Gzip };

    int status = 0;               // answer this status with `body` in place of the real answer (0: real answer)
    std::string body;
    bool challenge = false;       // with 401/407: send a Basic challenge header
    double stallSeconds = 0;      // send nothing for this long before answering (cut short by stop())
    int redirectStatus = 0;       // 301, 302, 303 or 307 to `redirectTo`
    std::string redirectTo;       // path or absolute URL; empty with a redirect status: to the request itself
    Encoding encoding = Encoding::Plain;
    bool notJson = false;         // replace the answer's body with an HTML page
    std::size_t trickleBytes = 0; // send the body this many bytes at a time ...
    double trickleInterval = 0;   // ... with this pause between pieces
    int times = -1;               // how many requests it applies to; -1 for all
};

}  // namespace strido
