// Response heads as a web service (or anybody between) sends them, line by line as they arrive: status
// lines, folded and repeated headers, lengths, encodings and cookies.
#include "http/http_response_head.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    const std::string text(reinterpret_cast<const char*>(data), size);
    HTTPResponseHead head;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        if (head.addLine(text.substr(start, stop - start))) break;
        start = stop;
    }
    (void)head.statusCode();
    (void)head.encoding();
    (void)head.contentLength();
    (void)head.isGzipEncoded();
    (void)head.cookies("https://account.stridorun.example/ultima/aaa/login");
    return 0;
}
